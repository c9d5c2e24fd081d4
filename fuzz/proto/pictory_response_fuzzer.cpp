// What the child may answer the service: any bytes as one packet payload.
#include "fuzz_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return proto_fuzz::check_roundtrip<proto::pictory::ResponseEnvelope>(data, size,
                                                                       proto::pictory::decode_pictory_response);
}
