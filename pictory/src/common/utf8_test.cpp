#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace pictory {
namespace {

TEST(first_invalid_utf8, finds_the_first_bad_sequence) {
  const std::pair<std::string, std::optional<std::size_t>> cases[] = {
      {"", std::nullopt},
      {"plain ascii", std::nullopt},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", std::nullopt},  // é € 🎬
      {"caf\xE9", 3},                    // Latin-1 é
      {"ab\xC3", 2},                     // cut short
      {"\xC0\xAF", 0},                   // overlong slash
      {"x\xED\xA0\x80", 1},              // surrogate
      {"\xF4\x90\x80\x80", 0},           // above U+10FFFF
      {"ok\x80", 2},                     // lone continuation byte
      {"\xE2\x82x", 0},                  // bad continuation
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(first_invalid_utf8(text), expected) << text;
}

}  // namespace
}  // namespace pictory
