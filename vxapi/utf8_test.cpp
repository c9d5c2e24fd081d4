/*
 * Checks to_valid_utf8 against a table of inputs: well-formed UTF-8 comes back unchanged, and
 * every byte of an ill-formed sequence becomes its own replacement sequence r.
 */
#include "utf8.h"

#include <gtest/gtest.h>

namespace vxapi_detail {
namespace {

TEST(to_valid_utf8, keeps_valid_text_and_replaces_each_bad_byte) {
  struct Case {
    std::string in, out;
  };
  // Appended once per bad byte, so a three-byte surrogate yields three copies.
  const std::string r = "\xEF\xBF\xBD";
  for (const Case& c : {
           Case{"", ""},
           Case{"plain", "plain"},
           Case{"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC"},
           Case{"caf\xE9", "caf" + r},                   // Latin-1
           Case{"\xC0\xAF", r + r},                      // overlong slash
           Case{"\xED\xA0\x80", r + r + r},              // surrogate
           Case{"\xF4\x90\x80\x80", r + r + r + r},      // above U+10FFFF
           Case{"\xE2\x82", r + r},                      // cut short
           Case{"a\x80" "b", "a" + r + "b"},             // stray continuation
       }) {
    // Streaming the input names the failing case in the test output.
    EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace vxapi_detail
