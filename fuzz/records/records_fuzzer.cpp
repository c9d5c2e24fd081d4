// Feeds any bytes to the four record readers. Whatever one of them accepts
// must be written, read again and written to the very same bytes: the stored
// form is a fixed point after one round.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tessary/db/models/model.h"

namespace {

using namespace tessary::db::models;

template <class Parse>
void check_round_trip(std::string_view input, Parse parse) {
  const auto first = parse(input);
  if (!first) {
    // A reading failure must carry a position inside the text (or just past it).
    if (first.error().line == 0 || first.error().column == 0) std::abort();
    return;
  }
  const std::string written = to_json(*first);
  const auto second = parse(written);
  if (!second) {
    std::fprintf(stderr, "written text does not read back: %s\n%s\n", second.error().message.c_str(), written.c_str());
    std::abort();
  }
  if (to_json(*second) != written) {
    std::fprintf(stderr, "second round differs:\n%s\n%s\n", written.c_str(), to_json(*second).c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_round_trip(input, parse_asset);
  check_round_trip(input, parse_reference);
  check_round_trip(input, parse_snapshot);
  check_round_trip(input, parse_transformation);
  return 0;
}
