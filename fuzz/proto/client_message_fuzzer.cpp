// What a client may send the service: any bytes as one packet payload.
#include "fuzz_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return proto_fuzz::check_roundtrip<proto::tessary::ClientMessage>(data, size, proto::tessary::decode_client_message);
}
