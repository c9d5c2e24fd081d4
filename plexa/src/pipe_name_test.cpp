/*
 * Checks the name format, the rejection of a NUL in either argument, the debug form, and that
 * pipe_name uses the current user.
 */
#include "plexa/src/pipe_name.h"

#include <gtest/gtest.h>

namespace plexa {
namespace {

using namespace std::string_view_literals;

TEST(pipe_name, is_formed_from_base_and_user) {
  EXPECT_EQ(pipe_name_for("qk_tq", "alice"), "qk_tq_alice.sock");
  EXPECT_EQ(pipe_name_for("qk_tq", "unknown"), "qk_tq_unknown.sock");
  EXPECT_EQ(pipe_name_for("qk_tq", "Zoë"), "qk_tq_Zoë.sock");
  // The sv literal keeps the embedded NUL in the view; a plain literal would end at it.
  EXPECT_EQ(pipe_name_for("qk_tq", "a\0b"sv).error(), std::errc::invalid_argument);
  EXPECT_EQ(pipe_name_for("qk\0tq"sv, "alice").error(), std::errc::invalid_argument);
  EXPECT_EQ(pipe_debug_name("qk_tq_alice.sock"), "\"@qk_tq_alice.sock\"");
}

TEST(pipe_name, uses_the_current_user) {
  const auto name = pipe_name("qk_tq");
  ASSERT_TRUE(name.has_value());
  // current_user_name may be "unknown", which still forms a valid name.
  EXPECT_EQ(*name, "qk_tq_" + current_user_name() + ".sock");
  EXPECT_FALSE(current_user_name().empty());
}

}  // namespace
}  // namespace plexa
