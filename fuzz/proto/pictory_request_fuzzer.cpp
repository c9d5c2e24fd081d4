// What the child may read on its standard input; it also prints the debug
// text of each request it decodes.
#include "proto/debug_text.h"

#include "fuzz_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto request = proto::pictory::decode_pictory_request(std::span<const std::uint8_t>(data, size));
  if (request && proto::pictory::format_request_debug(*request).empty()) std::abort();
  return proto_fuzz::check_roundtrip<proto::pictory::Request>(data, size, proto::pictory::decode_pictory_request);
}
