#include "plexa/src/pipe_name.h"

#include <gtest/gtest.h>

namespace plexa {
namespace {

using namespace std::string_view_literals;

TEST(pipe_name, is_formed_from_base_and_user) {
  EXPECT_EQ(pipe_name_for("qk_tq", "alice"), "qk_tq_alice.sock");
  EXPECT_EQ(pipe_name_for("qk_tq", "unknown"), "qk_tq_unknown.sock");
  EXPECT_EQ(pipe_name_for("qk_tq", "Zoë"), "qk_tq_Zoë.sock");
  EXPECT_EQ(pipe_name_for("qk_tq", "a\0b"sv).error(), std::errc::invalid_argument);
  EXPECT_EQ(pipe_name_for("qk\0tq"sv, "alice").error(), std::errc::invalid_argument);
  EXPECT_EQ(pipe_debug_name("qk_tq_alice.sock"), "\"@qk_tq_alice.sock\"");
}

TEST(pipe_name, uses_the_current_user) {
  const auto name = pipe_name("qk_tq");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, "qk_tq_" + current_user_name() + ".sock");
  EXPECT_FALSE(current_user_name().empty());
}

TEST(utf8_check, accepts_text_and_refuses_broken_sequences) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"alice", true},
      {"Zoë", true},
      {"日本", true},
      {"\xF0\x9F\x98\x80", true},   // four-byte form
      {"\xC3", false},              // cut short
      {"\xE6\x97", false},          // cut short
      {"\xC3\x28", false},          // bad continuation
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // beyond Unicode
      {"\xFF", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

}  // namespace
}  // namespace plexa
