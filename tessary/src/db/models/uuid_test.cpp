/*
 * Tests the UUID parser and printer. Five spellings of one UUID must all parse and print back as
 * the same lower-case hyphenated text: hyphenated in either case, plain 32 digits, braced, and
 * with the lower-case urn prefix. Bad inputs must report the exact message of the first check they
 * fail. Random version-4 values must carry the version and variant bits and not repeat over 64
 * draws. The nil value must print as zeros and round-trip.
 */
#include "tessary/db/models/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace tessary::db::models {
namespace {

constexpr std::string_view CANONICAL = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(uuid, reads_the_four_shapes_in_either_case_and_prints_lower_case_hyphenated) {
  const std::string_view shapes[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "{67E55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426F-9247-bb680e5fe0c8",
  };
  for (const std::string_view text : shapes) {
    const auto parsed = parse_uuid(text);
    ASSERT_TRUE(parsed) << text << ": " << to_string(parsed.error());
    EXPECT_EQ(to_string(*parsed), CANONICAL) << text;
  }
}

// The expected messages fix both the wording and which check reports first. Reordering the
// parser's checks changes which message a case sees; for example, the braced 32-digit form fails
// on group count, not on length.
TEST(uuid, names_the_first_fault_in_the_order_of_the_checks) {
  struct Case {
    std::string_view text;
    std::string_view reason;
  };
  // Positions are one-based. The `é` follows 32 characters and is reported at 33, and the braced
  // `X` sits after the brace and 35 characters, so it is reported at 37.
  const Case cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"123", "invalid length: expected length 32 for simple format, found 3"},
      {"{}", "invalid group count: expected 5, found 1"},
      {"urn:uuid:", "invalid group count: expected 5, found 1"},
      // The capital prefix is not taken off, so its "U" is the first fault.
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `U` at 1"},
      // Positions count the prefix that was taken off.
      {"{67e55044-10b1-426f-9247-bb680e5fe0cX}",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `X` at 37"},
      {"67e55044-10b1-426f-9247-bb680e5fé0c8",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by "
       "[0-9a-fA-F-], found `é` at 33"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid group count: expected 5, found 4"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b-1426f-9247-bb680e5fe0c8", "invalid group length in group 1: expected 4, found 3"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 4: expected 12, found 11"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c81", "invalid group length in group 4: expected 12, found 13"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_uuid(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(to_string(parsed.error()), c.reason) << c.text;
  }
}

// Byte 6's high nibble is the version (4) and byte 8's top two bits are the variant (binary 10, so
// 2). A set of 64 entries after 64 draws shows that no value repeated.
TEST(uuid, random_ones_are_version_4_of_the_standard_variant_and_differ) {
  std::set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid uuid = Uuid::random_v4();
    EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 64u);
}

// Nil must survive to_string then parse_uuid unchanged, and a parsed non-nil value must not report
// itself as nil.
TEST(uuid, nil_prints_as_zeros_and_parses_back) {
  EXPECT_TRUE(Uuid::nil().is_nil());
  EXPECT_EQ(to_string(Uuid::nil()), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(parse_uuid(to_string(Uuid::nil())), Uuid::nil());
  EXPECT_FALSE(parse_uuid(CANONICAL)->is_nil());
}

}  // namespace
}  // namespace tessary::db::models
