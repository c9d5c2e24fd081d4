// What the child may read on its standard input; it also prints the debug
// text of each request it decodes.
#include "proto/debug_text.h"

#include "fuzz_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto request = pb::pictory::decode_pictory_request(std::span<const std::uint8_t>(data, size));
  if (request && pb::pictory::format_request_debug(*request).empty()) std::abort();
  return proto_fuzz::check_roundtrip<pb::pictory::Request>(data, size, pb::pictory::decode_pictory_request);
}
