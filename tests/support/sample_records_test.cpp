// The sample records keep the promises their header makes, on which tests
// that compare against them rely.

#include "testing/sample_records.h"

#include <gtest/gtest.h>

#include <set>

namespace tessary::db::testing {
namespace {

TEST(sample_records, uuid_of_writes_the_number_big_endian_at_the_end_and_the_first_byte_in_front) {
  // 0x1234 fills only the last two bytes and 0x42 the first; the eight-byte number splits as 0102
  // in the fourth group and 030405060708 in the fifth.
  EXPECT_EQ(uuid_text_of(0x1234, 0x42), "42000000-0000-0000-0000-000000001234");
  EXPECT_EQ(uuid_text_of(0x0102030405060708), "00000000-0000-0000-0102-030405060708");
  // Building a uuid from a number and parsing its printed form give equal values.
  EXPECT_EQ(uuid_of(9), parsed_uuid("00000000-0000-0000-0000-000000000009"));
  EXPECT_TRUE(uuid_of(0).is_nil());
  EXPECT_FALSE(uuid_of(0, 0x42).is_nil());
}

TEST(sample_records, a_full_asset_is_written_without_a_null) {
  // The JSON text is searched for "null" as a whole, so any optional field left unset in
  // full_asset shows up here.
  const std::string json = models::to_json(full_asset());
  EXPECT_EQ(json.find("null"), std::string::npos) << json;
  const models::Asset asset = full_asset();
  // The three dates must differ, so a date stored in the wrong column is caught.
  EXPECT_NE(asset.date_created, asset.date_modified);
  EXPECT_NE(asset.date_modified, asset.date_last_accessed);
}

TEST(sample_records, a_full_transformation_differs_from_a_plain_one_in_every_field) {
  const models::Transformation full = full_transformation(uuid_of(1));
  // The plain form is built at date 0, so each of its dates differs from the fixed date of the
  // full one.
  const models::Transformation plain = plain_transformation(uuid_of(1), 0);
  // The expected count of five follows from calling full_transformation without an effect count.
  EXPECT_EQ(full.effects.size(), 5u);
  EXPECT_NE(full.position, plain.position);
  EXPECT_NE(full.width, plain.width);
  EXPECT_NE(full.height, plain.height);
  EXPECT_NE(full.rotation, plain.rotation);
  EXPECT_NE(full.insets_top, plain.insets_top);
  EXPECT_NE(full.insets_left, plain.insets_left);
  EXPECT_NE(full.insets_right, plain.insets_right);
  EXPECT_NE(full.insets_bottom, plain.insets_bottom);
  EXPECT_NE(full.flip_mode, plain.flip_mode);
  EXPECT_NE(full.alpha_type, plain.alpha_type);
  EXPECT_NE(full.use_default_native_rotation, plain.use_default_native_rotation);
  EXPECT_NE(full.date_created, plain.date_created);
  EXPECT_NE(full.date_modified, plain.date_modified);
  EXPECT_NE(full.date_last_accessed, plain.date_last_accessed);
  // Every kind of variable value is there.
  std::set<std::size_t> kinds;
  for (const auto& effect : full.effects) {
    // index() is the position of the alternative in the variable's type; the five kinds sit at
    // positions 1 to 5, and none of them uses position 0.
    for (const auto& variable : effect.variables) kinds.insert(variable.type.index());
  }
  EXPECT_EQ(kinds, (std::set<std::size_t>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace tessary::db::testing
