/*
 * Checks the name rule for given users, the fallback to "unknown", the quoted debug form and that
 * pipe_name uses current_user_name.
 */
#include "plexa/pipe_name.h"

#include <gtest/gtest.h>

namespace plexa {
namespace {

using namespace std::string_view_literals;

TEST(pipe_name, is_formed_from_base_and_user) {
  EXPECT_EQ(pipe_name_for("qk_tq", "alice"), "qk_tq_alice.sock");
  EXPECT_EQ(pipe_name_for("qk_tq", "unknown"), "qk_tq_unknown.sock");
  EXPECT_EQ(pipe_name_for("qk_tq", "Zoë"), "qk_tq_Zoë.sock");
  // The sv suffix keeps the embedded NUL in the view; a plain literal would end the string at it.
  EXPECT_EQ(pipe_name_for("qk_tq", "a\0b"sv).error(), std::errc::invalid_argument);
  EXPECT_EQ(pipe_name_for("qk\0tq"sv, "alice").error(), std::errc::invalid_argument);
  EXPECT_EQ(pipe_name_for("qk_tq", ""), "qk_tq_.sock");
}

TEST(pipe_name, user_part_keeps_the_login_name_as_given) {
  EXPECT_EQ(user_name_or_unknown("alice"), "alice");
  EXPECT_EQ(user_name_or_unknown("Zoë"), "Zoë");
  EXPECT_EQ(user_name_or_unknown(""), "");
  EXPECT_EQ(user_name_or_unknown(nullptr), "unknown");
  // A lone 0xff byte is not valid UTF-8, so the name falls back to "unknown".
  EXPECT_EQ(user_name_or_unknown("bad\xff"), "unknown");
}

TEST(pipe_name, debug_form_is_the_quoted_path) {
  EXPECT_EQ(pipe_debug_name("/run/user/1000/qk_tq_alice.sock"), "\"/run/user/1000/qk_tq_alice.sock\"");
  // Quotes and the backslash gain a backslash and the newline becomes \n, all inside the added
  // outer quotes.
  EXPECT_EQ(pipe_debug_name("/tmp/a \"b\"\\c\n"), "\"/tmp/a \\\"b\\\"\\\\c\\n\"");
}

TEST(pipe_name, uses_the_current_user) {
  const auto name = pipe_name("qk_tq");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, "qk_tq_" + current_user_name() + ".sock");
}

}  // namespace
}  // namespace plexa
