/*
 * Checks how the database layer behaves when a library holds a row it cannot index. Each case
 * writes one odd row beside a normal reference before the library opens. Listings, additions and
 * URL lookups then either all succeed as a scan would, or all fail with the same text as the
 * listing. Deleting the row lets the next opening index the library again. A second test turns
 * indexing off on purpose and checks that a URL lookup still finds the asset.
 */
#include "tessary/db/database.h"

#include <gtest/gtest.h>

#include <string>

#include "tessary/db/handlers.h"
#include "testing/database.h"

namespace tessary::db {
namespace {

using models::Uuid;
using testing::asset_at;
using testing::reference_to;
using testing::uuid_of;

class DatabaseLookupsTest : public testing::DatabaseTest {};

TEST_F(DatabaseLookupsTest, a_library_with_a_row_it_cannot_index_keeps_the_scans_and_their_errors) {
  struct Case {
    std::string name;
    std::string key;
    std::string value;
    std::string error_start;  // empty: the lookups succeed, as a scan's do
  };
  // The record in the second case names this same uuid as its key, so only its missing url field
  // keeps it from parsing.
  const std::string asset_row = asset_key(uuid_of(0x55, 0x55));
  // The third case puts a byte that is never valid UTF-8 right after the snapshot prefix and
  // colon, so the key check fails at that index. The fourth parses fine but sits under a key its
  // record would not give.
  const Case cases[] = {
      {"an asset row that is not JSON", asset_row, "not json", "Serialization error Error(\""},
      {"an asset row without its url", asset_row,
       R"({"key":"55000000-0000-0000-0000-000000000055","date_created":1,"date_modified":1,"date_last_accessed":1})",
       "Serialization error Error(\""},
      {"a key that is not UTF-8", std::string(SNAPSHOT_TYPE_PATH) + ":\xff", "{}",
       "Can't deserealize key invalid utf-8 sequence of 1 bytes from index "},
      {"an asset stored under a key its record does not give", std::string(ASSET_TYPE_PATH) + "X",
       models::to_json(asset_at(uuid_of(0x66), "/media/odd.mp4", 1)), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(handle(database_, AddReference{"/media/a.mp4", uuid_of(1)}));
    put_raw(c.key, c.value);  // present when the library opens
    // With the odd row present, the opened library holds no index, so every call below goes
    // through a scan.
    EXPECT_EQ(database_.index(), nullptr);

    const auto scanned = gateway_.list_assets();
    const auto added = handle(database_, AddReference{"/media/new.mp4", uuid_of(2)});
    const auto found = handle(database_, FindAssetByUrl{"/media/a.mp4"});
    // Only the mis-keyed asset parses, and it is then listed and looked up like any other row.
    if (c.error_start.empty()) {
      ASSERT_TRUE(scanned);
      EXPECT_TRUE(added);
      ASSERT_TRUE(found && *found);
      // The odd row is found where a scan finds it.
      const auto odd = handle(database_, FindAssetByUrl{"/media/odd.mp4"});
      ASSERT_TRUE(odd && *odd);
      EXPECT_EQ((*odd)->key, uuid_of(0x66));
    } else {
      // A listing, an addition and a lookup all stop on the odd row and give the same text. Only
      // its start is fixed, since the rest depends on the row.
      ASSERT_FALSE(scanned);
      const std::string text = to_string(scanned.error());
      EXPECT_TRUE(text.starts_with(c.error_start)) << text;
      ASSERT_FALSE(added);
      EXPECT_EQ(to_string(added.error()), text);
      ASSERT_FALSE(found);
      EXPECT_EQ(to_string(found.error()), text);
      const auto changed = handle(database_, RescheduleAssetSnapshots{asset_at(uuid_of(9), "", 1)});
      // A bad asset row does not reach the rescheduling, but a bad snapshot key fails it with the
      // listing's text.
      if (c.key.starts_with(ASSET_TYPE_PATH)) {
        EXPECT_TRUE(changed);  // snapshots are still readable
      } else {
        ASSERT_FALSE(changed);
        EXPECT_EQ(to_string(changed.error()), text);
      }
    }
    // Gone again: the next opening indexes the library.
    ASSERT_TRUE(gateway_.raw().Delete(rocksdb::WriteOptions(), c.key).ok());
    // Both references go too, so each case starts from a library with only the first reference
    // added.
    ASSERT_TRUE(handle(database_, RemoveReferences{{uuid_of(1), uuid_of(2)}, true}));
    reopen();
    EXPECT_NE(database_.index(), nullptr);
  }
}

// With lookups set to Scanning, the reopened library builds no index although no row stops it. A
// URL with a doubled slash still finds the asset added under the single-slash form.
TEST_F(DatabaseLookupsTest, a_library_can_be_asked_to_scan) {
  ASSERT_TRUE(handle(database_, AddReference{"/media/a.mp4", uuid_of(1)}));
  lookups_ = Lookups::Scanning;
  reopen();
  EXPECT_EQ(database_.index(), nullptr);
  const auto found = handle(database_, FindAssetByUrl{"/media//a.mp4"});
  ASSERT_TRUE(found && *found);
  // The reference added above is the only one listed under the asset and the nil transformation.
  EXPECT_EQ(database_.references_of_pair({(*found)->key, Uuid::nil()}).value(),
            (std::vector{reference_to(uuid_of(1), (*found)->key)}));
}

}  // namespace
}  // namespace tessary::db
