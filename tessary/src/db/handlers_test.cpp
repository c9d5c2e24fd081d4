/*
 * Tests the database request handlers, run once for each lookup mode (indexed and scanning)
 * through the parameterised fixture. Each test seeds rows through the gateway, all dated OLD. It
 * then drives one or more requests through handle on database_ and checks both the returned result
 * and the stored rows. Comparing a full dump of the raw store taken before and after a request
 * shows that nothing was written. Dates are checked against start_, taken when the fixture is
 * built, to tell touched records from untouched ones.
 */
#include "tessary/db/handlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

#include "testing/database.h"

namespace tessary::db {
namespace {

using models::SnapshotState;
using models::Uuid;
using testing::asset_at;
using testing::default_snapshot;
using testing::plain_transformation;
using testing::reference_to;
using testing::uuid_of;

// Records are stored with the old date 100, so a touch (a date of now) shows.
constexpr std::uint64_t OLD = 100;

// Every request behaves the same whether the library is indexed or scanned.
class HandlersTest : public testing::DatabaseTest, public ::testing::WithParamInterface<Lookups> {
 protected:
  // The lookup mode given by INSTANTIATE_TEST_SUITE_P is passed to the DatabaseTest base, so every
  // TEST_P body runs once against each mode.
  HandlersTest() : DatabaseTest(GetParam()) {}

  // Copies every key and value of the raw store into an ordered map. Equal dumps mean a request
  // neither wrote nor deleted anything, and the map's size counts rows: one library_item adds
  // three (asset, default snapshot, reference).
  std::map<std::string, std::string> dump() {
    std::map<std::string, std::string> rows;
    std::unique_ptr<rocksdb::Iterator> it(gateway_.raw().NewIterator(rocksdb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      rows.emplace(it->key().ToString(), it->value().ToString());
    }
    return rows;
  }

  // An asset with its default snapshot and one reference, all dated OLD.
  models::Asset library_item(const Uuid& asset_key, const std::string& url, const Uuid& reference_key) {
    const auto asset = asset_at(asset_key, url, OLD);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(gateway_.put_asset(asset));
    EXPECT_TRUE(gateway_.put_snapshot(default_snapshot(asset_key, OLD)));
    EXPECT_TRUE(gateway_.put_reference(reference_to(reference_key, asset_key)));
    return asset;
  }

  models::Transformation stored_transformation(const Uuid& key) {
    const auto transformation = plain_transformation(key, OLD);
    EXPECT_TRUE(gateway_.put_transformation(transformation));
    return transformation;
  }

  // Taken when the fixture is constructed, before the test body runs. Any date set by a request
  // during the test is at least start_, while seeded records keep OLD (100), which is far below
  // it.
  std::uint64_t start_ = models::timestamp_now();
};

// A fresh path creates all three records: the asset, its default snapshot under the nil
// transformation (scheduled, no tries) and the reference. The store then holds exactly those three
// rows.
TEST_P(HandlersTest, add_reference_for_a_new_path_stores_asset_snapshot_and_reference) {
  const auto added = handle(database_, AddReference{"/media/a.mp4", uuid_of(1)});
  ASSERT_TRUE(added) << to_string(added.error());
  EXPECT_TRUE(added->asset_created);
  EXPECT_TRUE(added->snapshot_created);
  EXPECT_EQ(added->asset.url, "/media/a.mp4");
  EXPECT_EQ(added->reference, reference_to(uuid_of(1), added->asset.key));
  EXPECT_EQ(added->snapshot.state, SnapshotState::Scheduled);
  EXPECT_EQ(added->snapshot.num_tries, 0);
  EXPECT_EQ(added->snapshot.transformation_uuid, Uuid::nil());
  EXPECT_EQ(dump().size(), 3u);
  EXPECT_EQ(gateway_.get_asset(added->asset.key).value(), added->asset);
  EXPECT_EQ(gateway_.get_snapshot(added->asset.key, Uuid::nil()).value(), added->snapshot);
  EXPECT_EQ(gateway_.get_reference(uuid_of(1)).value(), added->reference);
}

// Reference key 1 already points at asset 9. The error names that existing reference, not the
// requested path, and the dump proves no asset or snapshot was created for the other path.
TEST_P(HandlersTest, add_reference_with_a_taken_uuid_fails_and_writes_nothing) {
  library_item(uuid_of(9), "/media/a.mp4", uuid_of(1));
  const auto before = dump();
  const auto added = handle(database_, AddReference{"/media/other.mp4", uuid_of(1)});
  ASSERT_FALSE(added);
  EXPECT_EQ(to_string(added.error()), "Reference with the specified ID already exists: " +
                                          models::debug_reference(reference_to(uuid_of(1), uuid_of(9))));
  EXPECT_EQ(dump(), before);
}

TEST_P(HandlersTest, a_second_reference_on_a_path_touches_and_writes_only_the_reference) {
  const auto asset = library_item(uuid_of(9), "/media/a.mp4", uuid_of(1));
  // The path differs in text (doubled and trailing slash) but matches by components, so the
  // existing asset is reused. Four rows means only the new reference was added; the asset and
  // snapshot were rewritten in place with fresh access dates.
  const auto added = handle(database_, AddReference{"/media//a.mp4/", uuid_of(2)});
  ASSERT_TRUE(added);
  EXPECT_FALSE(added->asset_created);
  EXPECT_FALSE(added->snapshot_created);
  EXPECT_EQ(added->asset.key, asset.key);
  // Touched: only date_last_accessed moved, and the stored rows say so too.
  EXPECT_GE(added->asset.date_last_accessed, start_);
  EXPECT_EQ(added->asset.date_modified, OLD);
  EXPECT_GE(added->snapshot.date_last_accessed, start_);
  EXPECT_EQ(added->snapshot.date_modified, OLD);
  EXPECT_EQ(gateway_.get_asset(asset.key).value(), added->asset);
  EXPECT_EQ(gateway_.get_snapshot(asset.key, Uuid::nil()).value(), added->snapshot);
  EXPECT_EQ(gateway_.list_references().value(),
            (std::vector{reference_to(uuid_of(1), asset.key), reference_to(uuid_of(2), asset.key)}));
  EXPECT_EQ(dump().size(), 4u);
}

// The asset exists without a default snapshot. The handler reuses the asset but creates the
// snapshot, and both flags report this.
TEST_P(HandlersTest, a_known_asset_without_its_default_snapshot_gets_a_new_one) {
  const auto asset = asset_at(uuid_of(9), "/media/a.mp4", OLD);
  ASSERT_TRUE(gateway_.put_asset(asset));
  const auto added = handle(database_, AddReference{"/media/a.mp4", uuid_of(1)});
  ASSERT_TRUE(added);
  EXPECT_FALSE(added->asset_created);
  EXPECT_TRUE(added->snapshot_created);
  EXPECT_EQ(gateway_.get_snapshot(asset.key, Uuid::nil()).value(), added->snapshot);
}

// Both stored urls normalise to the requested path. Every matching asset is touched, but the asset
// with the smaller key is the one returned, both by AddReference and by FindAssetByUrl.
TEST_P(HandlersTest, two_assets_on_one_path_are_both_touched_and_the_smaller_key_wins) {
  const auto larger = asset_at(uuid_of(2, 0xf0), "/media/a.mp4", OLD);
  const auto smaller = asset_at(uuid_of(1, 0x01), "/media/./a.mp4", OLD);
  ASSERT_TRUE(gateway_.put_asset(larger));
  ASSERT_TRUE(gateway_.put_asset(smaller));
  const auto added = handle(database_, AddReference{"/media/a.mp4", uuid_of(3)});
  ASSERT_TRUE(added);
  EXPECT_EQ(added->asset.key, smaller.key);
  const auto stored_assets = gateway_.list_assets().value();
  for (const auto& stored : stored_assets) {
    EXPECT_GE(stored.date_last_accessed, start_) << models::to_string(stored.key);
  }
  const auto found = handle(database_, FindAssetByUrl{"/media/a.mp4"});
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->key, smaller.key);
}

// Duplicate slashes, "." components and a trailing slash still match. A change of letter case, a
// relative path or an extra extension does not.
TEST_P(HandlersTest, paths_match_by_platform_components_only) {
  library_item(uuid_of(9), "/media/clip.mp4", uuid_of(1));
  const struct {
    std::string path;
    bool found;
  } cases[] = {{"/media/clip.mp4", true},  {"//media///clip.mp4", true}, {"/media/./clip.mp4/", true},
               {"/Media/clip.mp4", false}, {"media/clip.mp4", false},    {"/media/clip.mp4.jpg", false}};
  for (const auto& c : cases) {
    const auto found = handle(database_, FindAssetByUrl{c.path});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->has_value(), c.found) << c.path;
  }
}

// A miss is a success holding an empty optional, and nothing is touched, so the store is
// byte-for-byte unchanged.
TEST_P(HandlersTest, find_asset_by_url_for_an_unknown_path_writes_nothing) {
  library_item(uuid_of(9), "/media/a.mp4", uuid_of(1));
  const auto before = dump();
  const auto found = handle(database_, FindAssetByUrl{"/media/b.mp4"});
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->has_value());
  EXPECT_EQ(dump(), before);
}

// Reference 2 first pointed at asset 8. After duplication it takes reference 1's asset and
// transformation but keeps its own key. A missing source fails with that message and writes
// nothing.
TEST_P(HandlersTest, duplicate_reference_copies_the_source_and_replaces_the_destination) {
  const auto t = uuid_of(7, 7);
  ASSERT_TRUE(gateway_.put_reference(reference_to(uuid_of(1), uuid_of(9), t)));
  ASSERT_TRUE(gateway_.put_reference(reference_to(uuid_of(2), uuid_of(8))));
  ASSERT_TRUE(handle(database_, DuplicateReference{uuid_of(1), uuid_of(2)}));
  EXPECT_EQ(gateway_.get_reference(uuid_of(2)).value(), reference_to(uuid_of(2), uuid_of(9), t));

  const auto before = dump();
  const auto missing = handle(database_, DuplicateReference{uuid_of(5), uuid_of(6)});
  ASSERT_FALSE(missing);
  EXPECT_EQ(to_string(missing.error()), "Source reference missing");
  EXPECT_EQ(dump(), before);
}

// The default snapshot survives because reference 2 still points at the same asset.
TEST_P(HandlersTest, remove_references_keeps_a_snapshot_that_another_reference_uses) {
  const auto asset = library_item(uuid_of(9), "/a.mp4", uuid_of(1));
  ASSERT_TRUE(gateway_.put_reference(reference_to(uuid_of(2), asset.key)));
  const auto removed = handle(database_, RemoveReferences{{uuid_of(1)}, false});
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->removed_references, UuidSet{uuid_of(1)});
  EXPECT_TRUE(removed->removed_snapshots.empty());
  EXPECT_TRUE(gateway_.get_snapshot(asset.key, Uuid::nil()).value());
  EXPECT_EQ(gateway_.list_references().value(), (std::vector{reference_to(uuid_of(2), asset.key)}));
}

TEST_P(HandlersTest, remove_references_of_the_last_user_deletes_snapshot_and_transformation) {
  const auto t = uuid_of(7, 7);
  const auto asset = library_item(uuid_of(9), "/a.mp4", uuid_of(1));
  stored_transformation(t);
  ASSERT_TRUE(gateway_.put_snapshot(models::Snapshot::create(asset.key, t, OLD)));
  ASSERT_TRUE(gateway_.put_reference(reference_to(uuid_of(2), asset.key, t)));

  // The request lists reference 2 twice and the unknown key 5. The result sets hold each removed
  // reference once and leave out the unknown key.
  const auto removed = handle(database_, RemoveReferences{{uuid_of(1), uuid_of(2), uuid_of(2), uuid_of(5)}, false});
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->removed_references, (UuidSet{uuid_of(1), uuid_of(2)}));
  // Both of the asset's snapshots go: the default one and the one under transformation t. With no
  // reference left on t, the transformation row is deleted too.
  EXPECT_EQ(removed->removed_snapshots, (SnapshotPairSet{{asset.key, Uuid::nil()}, {asset.key, t}}));
  // Only the asset is left: no asset is removed without purge.
  const auto rows = dump();
  ASSERT_EQ(rows.size(), 1u);
  // asset_key gives the raw store key of an asset row, which is compared here with the only row
  // left.
  EXPECT_EQ(rows.begin()->first, asset_key(asset.key));
}

TEST_P(HandlersTest, remove_references_with_purge_takes_the_whole_asset) {
  const auto t = uuid_of(7, 7);
  const auto asset = library_item(uuid_of(9), "/a.mp4", uuid_of(1));
  ASSERT_TRUE(gateway_.put_reference(reference_to(uuid_of(2), asset.key)));
  ASSERT_TRUE(gateway_.put_reference(reference_to(uuid_of(3), asset.key, t)));
  ASSERT_TRUE(gateway_.put_snapshot(models::Snapshot::create(asset.key, t, OLD)));
  stored_transformation(t);
  const auto other = library_item(uuid_of(8), "/b.mp4", uuid_of(4));
  // The purged asset owns seven rows: the asset, three references, two snapshots and
  // transformation t. Of ten rows in all, the three of the other item should remain.
  const auto kept = dump().size() - 7;

  const auto removed = handle(database_, RemoveReferences{{uuid_of(1)}, true});
  ASSERT_TRUE(removed) << to_string(removed.error());
  // Purge removes every reference on the asset, not just the one requested, so references 2 and 3
  // go along with reference 1.
  EXPECT_EQ(removed->removed_references, (UuidSet{uuid_of(1), uuid_of(2), uuid_of(3)}));
  EXPECT_EQ(removed->removed_snapshots, (SnapshotPairSet{{asset.key, Uuid::nil()}, {asset.key, t}}));
  EXPECT_EQ(dump().size(), kept);
  EXPECT_FALSE(gateway_.get_asset(asset.key).value());
  EXPECT_FALSE(gateway_.get_transformations({t}).value()[0]);
  EXPECT_EQ(gateway_.list_assets().value(), (std::vector{other}));
}

// t is shared by two assets, and each pass removes one user. Reference 3, added in the first pass,
// keeps t alive through the purge in the second pass. Removing reference 3 at the end then deletes
// t.
TEST_P(HandlersTest, a_transformation_shared_by_two_references_survives_the_removal_of_one) {
  // Two assets rendered under one stored transformation, a reference on each.
  const auto t = uuid_of(7, 7);
  stored_transformation(t);
  for (const std::uint8_t i : {1, 2}) {
    ASSERT_TRUE(gateway_.put_asset(asset_at(uuid_of(i, 0x90), "/" + std::to_string(i) + ".mp4", OLD)));
    ASSERT_TRUE(gateway_.put_snapshot(models::Snapshot::create(uuid_of(i, 0x90), t, OLD)));
    ASSERT_TRUE(gateway_.put_reference(reference_to(uuid_of(i), uuid_of(i, 0x90), t)));
  }
  for (const bool purge : {false, true}) {
    SCOPED_TRACE(purge ? "with purge" : "without purge");
    // The first pass removes reference 1 without purge; the second purges through reference 2.
    const std::uint8_t i = purge ? 2 : 1;
    const auto removed = handle(database_, RemoveReferences{{uuid_of(i)}, purge});
    ASSERT_TRUE(removed) << to_string(removed.error());
    EXPECT_EQ(removed->removed_snapshots, (SnapshotPairSet{{uuid_of(i, 0x90), t}}));
    if (!purge) {
      // The other reference's snapshot still names it.
      EXPECT_TRUE(gateway_.get_transformations({t}).value()[0]);
      // Reference 3 names t on asset 1 after that asset's t snapshot is gone. From here on it is
      // t's only remaining user apart from asset 2.
      ASSERT_TRUE(gateway_.put_reference(reference_to(uuid_of(3), uuid_of(1, 0x90), t)));
    } else {
      // Gone with the purged asset's records, the transformation stays for the
      // reference added meanwhile.
      EXPECT_TRUE(gateway_.get_transformations({t}).value()[0]);
      EXPECT_FALSE(gateway_.get_snapshot(uuid_of(2, 0x90), t).value());
    }
  }
  // The last user goes, and the transformation with it.
  const auto removed = handle(database_, RemoveReferences{{uuid_of(3)}, false});
  ASSERT_TRUE(removed);
  EXPECT_FALSE(gateway_.get_transformations({t}).value()[0]);
}

// Unknown keys give empty sets and no writes in both modes. Purge does not reach any asset when no
// reference to it was found.
TEST_P(HandlersTest, remove_references_of_unknown_uuids_succeeds_with_empty_sets) {
  library_item(uuid_of(9), "/a.mp4", uuid_of(1));
  const auto before = dump();
  for (const bool purge : {false, true}) {
    const auto removed = handle(database_, RemoveReferences{{uuid_of(5)}, purge});
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->removed_references.empty());
    EXPECT_TRUE(removed->removed_snapshots.empty());
    EXPECT_EQ(dump(), before);
  }
}

// The asset exists but has no default snapshot. Saving fails with an error naming the (asset, nil
// transformation) pair, and the asset is not rewritten either.
TEST_P(HandlersTest, save_generation_result_for_a_missing_snapshot_writes_nothing) {
  const auto asset = asset_at(uuid_of(9), "/a.mp4", OLD);
  ASSERT_TRUE(gateway_.put_asset(asset));
  const auto before = dump();
  const auto saved = handle(database_, SaveGenerationResult{asset, "/t.jpg", std::nullopt});
  ASSERT_FALSE(saved);
  EXPECT_EQ(to_string(saved.error()),
            "Snapshot missing: (00000000-0000-0000-0000-000000000009, "
            "00000000-0000-0000-0000-000000000000)");
  EXPECT_EQ(dump(), before);
}

// A missing url marks the generation as failed. num_tries goes from 255 to 0, wrapping rather than
// failing, and the url from the earlier success is kept.
TEST_P(HandlersTest, a_failed_generation_counts_a_try_wrapping_at_255_and_keeps_the_url) {
  const auto asset = library_item(uuid_of(9), "/a.mp4", uuid_of(1));
  auto snapshot = default_snapshot(asset.key, OLD);
  snapshot.state = SnapshotState::Finished;
  snapshot.url = "/thumbs/old.jpg";
  snapshot.num_tries = 255;
  ASSERT_TRUE(gateway_.put_snapshot(snapshot));

  const auto saved = handle(database_, SaveGenerationResult{asset, std::nullopt, std::nullopt});
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->snapshot.state, SnapshotState::Failed);
  EXPECT_EQ(saved->snapshot.num_tries, 0);
  EXPECT_EQ(saved->snapshot.url, "/thumbs/old.jpg");
  EXPECT_EQ(gateway_.get_snapshot(asset.key, Uuid::nil()).value(), saved->snapshot);
}

// The asset passed in equals the stored one, so the stored asset is left as it was and only the
// snapshot is written, as Finished with the new url and date. The result lists every reference to
// the asset.
TEST_P(HandlersTest, an_unchanged_asset_writes_only_the_snapshot) {
  const auto asset = library_item(uuid_of(9), "/a.mp4", uuid_of(1));
  ASSERT_TRUE(gateway_.put_reference(reference_to(uuid_of(0, 0xff), asset.key)));
  const auto saved = handle(database_, SaveGenerationResult{asset, "/t.jpg", std::nullopt});
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->snapshot.state, SnapshotState::Finished);
  EXPECT_EQ(saved->snapshot.url, "/t.jpg");
  EXPECT_GE(saved->snapshot.date_modified, start_);
  EXPECT_EQ(saved->asset.date_modified, OLD);
  EXPECT_EQ(gateway_.get_asset(asset.key).value(), asset);
  EXPECT_EQ(gateway_.get_snapshot(asset.key, Uuid::nil()).value(), saved->snapshot);
  EXPECT_EQ(saved->references,
            (std::vector{reference_to(uuid_of(1), asset.key), reference_to(uuid_of(0, 0xff), asset.key)}));
}

// A changed width makes the asset row be written with a new date_modified. After the asset row is
// deleted directly, saving again writes it back from the message.
TEST_P(HandlersTest, a_changed_or_vanished_asset_is_written_with_the_snapshot) {
  auto asset = library_item(uuid_of(9), "/a.mp4", uuid_of(1));
  asset.width = 640;
  auto saved = handle(database_, SaveGenerationResult{asset, "/t.jpg", std::nullopt});
  ASSERT_TRUE(saved);
  EXPECT_GE(saved->asset.date_modified, start_);
  EXPECT_EQ(gateway_.get_asset(asset.key).value(), saved->asset);

  ASSERT_TRUE(gateway_.delete_records_and_assets({}, {}, {}, {asset.key}));
  saved = handle(database_, SaveGenerationResult{saved->asset, "/t.jpg", std::nullopt});
  ASSERT_TRUE(saved);
  EXPECT_EQ(gateway_.get_asset(asset.key).value(), saved->asset);
}

// Setup: a finished default snapshot with url, width and two tries, and a failed snapshot under t
// with three tries, plus an unrelated item that must stay untouched.
TEST_P(HandlersTest, reschedule_sets_every_snapshot_of_the_asset_back_to_scheduled) {
  const auto t = uuid_of(7, 7);
  const auto asset = library_item(uuid_of(9), "/a.mp4", uuid_of(1));
  auto finished = default_snapshot(asset.key, OLD);
  finished.state = SnapshotState::Finished;
  finished.url = "/thumbs/a.jpg";
  finished.width = 160;
  finished.num_tries = 2;
  ASSERT_TRUE(gateway_.put_snapshot(finished));
  auto failed = models::Snapshot::create(asset.key, t, OLD);
  failed.state = SnapshotState::Failed;
  failed.num_tries = 3;
  ASSERT_TRUE(gateway_.put_snapshot(failed));
  stored_transformation(t);
  const auto unrelated = library_item(uuid_of(8), "/b.mp4", uuid_of(2));

  // Only the asset's key matters: the url and date of the message's asset differ from the stored
  // one.
  const auto transformations = handle(database_, RescheduleAssetSnapshots{asset_at(asset.key, "ignored", 0)});
  ASSERT_TRUE(transformations);
  // The result has one entry per snapshot of the asset. Only the entry for t holds a
  // transformation, which is touched.
  ASSERT_EQ(transformations->size(), 2u);
  const auto present = std::ranges::count_if(*transformations, [](const auto& entry) { return entry.has_value(); });
  EXPECT_EQ(present, 1);
  for (const auto& transformation : *transformations) {
    if (transformation) {
      EXPECT_EQ(transformation->key, t);
      EXPECT_GE(transformation->date_last_accessed, start_);
    }
  }
  const auto stored = gateway_.list_snapshots().value();
  for (const auto& snapshot : stored) {
    if (snapshot.asset_uuid != asset.key) {
      EXPECT_EQ(snapshot, default_snapshot(unrelated.key, OLD));
      continue;
    }
    // Every snapshot of the asset is back to Scheduled, with tries reset, width cleared and
    // date_modified renewed, while the finished url stays (checked below).
    EXPECT_EQ(snapshot.state, SnapshotState::Scheduled);
    EXPECT_EQ(snapshot.num_tries, 0);
    EXPECT_FALSE(snapshot.width);
    EXPECT_GE(snapshot.date_modified, start_);
  }
  EXPECT_EQ(gateway_.get_snapshot(asset.key, Uuid::nil()).value()->url, "/thumbs/a.jpg");
}

// Asset b has the smaller key, so it comes first among assets and snapshots. References are
// ordered by their own keys, 3 before 4.
TEST_P(HandlersTest, fetch_all_lists_everything_and_touches_assets_and_snapshots) {
  const auto a = library_item(uuid_of(2), "/a.mp4", uuid_of(3));
  const auto b = library_item(uuid_of(1), "/b.mp4", uuid_of(4));
  const auto fetched = handle(database_, FetchAll{});
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->references, (std::vector{reference_to(uuid_of(3), a.key), reference_to(uuid_of(4), b.key)}));
  ASSERT_EQ(fetched->assets.size(), 2u);
  EXPECT_EQ(fetched->assets[0].key, b.key);
  ASSERT_EQ(fetched->snapshots.size(), 2u);
  EXPECT_EQ(fetched->snapshots[0].asset_uuid, b.key);
  const auto assets = gateway_.list_assets().value();
  for (const auto& asset : assets) EXPECT_GE(asset.date_last_accessed, start_);
  const auto snapshots = gateway_.list_snapshots().value();
  for (const auto& snapshot : snapshots) EXPECT_GE(snapshot.date_last_accessed, start_);
}

// An indexed library knows how many references it has: past the limit the
// listing is answered with their count before any row is read or touched. A
// scanned one is read whole, and its caller finds the listing too long.
TEST_P(HandlersTest, fetch_all_past_the_reference_limit_answers_the_count_and_touches_nothing_when_indexed) {
  for (std::uint64_t i = 1; i <= 3; ++i) library_item(uuid_of(i), "/" + std::to_string(i) + ".mp4", uuid_of(10 + i));
  const auto before = dump();
  const struct {
    std::size_t limit;
    bool over;
  } rows[] = {{0, true}, {2, true}, {3, false}, {4, false}};
  for (const auto& row : rows) {
    // Only an indexed library refuses on the reference count. Limits 0 and 2 are below the three
    // references, while 3 and 4 are not over, because equal is allowed.
    const bool refused = row.over && GetParam() == Lookups::Indexed;
    FetchAll message;
    message.reference_limit = row.limit;
    const auto fetched = handle(database_, message);
    ASSERT_TRUE(fetched) << "limit " << row.limit;
    // A refusal reports zero bytes and the three references counted, and lists nothing.
    EXPECT_EQ(fetched->over_limit, refused ? std::optional(ListingOverLimit{0, 3}) : std::nullopt)
        << "limit " << row.limit;
    EXPECT_EQ(fetched->references.size(), refused ? 0u : 3u) << "limit " << row.limit;
    EXPECT_EQ(fetched->assets.size(), refused ? 0u : 3u) << "limit " << row.limit;
    if (refused) {
      EXPECT_EQ(dump(), before) << "limit " << row.limit;
    }
  }
}

// Sized item by item, a listing that passes the byte limit is given up before
// any record is touched, indexed or scanned alike: answered with the bytes of
// the items sized until they passed it and how many references were left.
TEST_P(HandlersTest, fetch_all_past_the_byte_limit_answers_how_far_it_got_and_touches_nothing) {
  for (std::uint64_t i = 1; i <= 3; ++i) library_item(uuid_of(i), "/" + std::to_string(i) + ".mp4", uuid_of(10 + i));
  auto finished = default_snapshot(uuid_of(2), OLD);
  finished.state = SnapshotState::Finished;
  finished.url = "/thumbs/2.jpg";
  ASSERT_TRUE(gateway_.put_snapshot(finished));
  // 100 bytes an item and its url's length: 100, 113 and 100 in key order.
  const ListedBytes listed_bytes = [](const ListedReference& listed) {
    // Every item handed to the sizer arrives with its media info size filled in.
    EXPECT_TRUE(listed.media_info_bytes.has_value());
    return 100 + (listed.snapshot ? listed.snapshot->url_bytes.value_or(0) : 0);
  };
  const struct {
    std::size_t limit;
    std::optional<ListingOverLimit> over;
  } rows[] = {
      {0, ListingOverLimit{100, 2}},
      {99, ListingOverLimit{100, 2}},
      {100, ListingOverLimit{213, 1}},
      {212, ListingOverLimit{213, 1}},
      {213, ListingOverLimit{313, 0}},
      {312, ListingOverLimit{313, 0}},
      {313, std::nullopt},
      {std::numeric_limits<std::size_t>::max(), std::nullopt},
  };
  for (const auto& row : rows) {
    const auto before = dump();
    // Taken per row, so that touches from earlier rows cannot satisfy this row's date checks.
    const auto asked = models::timestamp_now();
    FetchAll message;
    message.byte_limit = row.limit;
    message.listed_bytes = listed_bytes;
    const auto fetched = handle(database_, message);
    ASSERT_TRUE(fetched) << "limit " << row.limit;
    EXPECT_EQ(fetched->over_limit, row.over) << "limit " << row.limit;
    if (row.over) {
      EXPECT_TRUE(fetched->references.empty() && fetched->assets.empty() && fetched->snapshots.empty());
      EXPECT_EQ(dump(), before) << "limit " << row.limit;
      continue;
    }
    EXPECT_EQ(fetched->references.size(), 3u);
    EXPECT_EQ(fetched->snapshots.size(), 3u);
    const auto assets = gateway_.list_assets().value();
    for (const auto& asset : assets) EXPECT_GE(asset.date_last_accessed, asked) << "limit " << row.limit;
    const auto snapshots = gateway_.list_snapshots().value();
    for (const auto& snapshot : snapshots) EXPECT_GE(snapshot.date_last_accessed, asked) << "limit " << row.limit;
  }
}

TEST_P(HandlersTest, an_unreadable_snapshot_fails_the_requests_that_scan_snapshots) {
  const auto asset = library_item(uuid_of(9), "/a.mp4", uuid_of(1));
  // A raw value that cannot be read as a snapshot, stored under the key of an asset that does not
  // exist.
  put_raw(snapshot_key({uuid_of(5), Uuid::nil()}), "[]");
  // Requests that read all snapshots fail with a serialization error rather than skipping the bad
  // row.
  EXPECT_TRUE(std::holds_alternative<DatabaseError::Serialization>(handle(database_, FetchAll{}).error().value));
  EXPECT_TRUE(std::holds_alternative<DatabaseError::Serialization>(
      handle(database_, RescheduleAssetSnapshots{asset}).error().value));
  // Requests that scan only assets and references go on working.
  EXPECT_TRUE(handle(database_, FindAssetByUrl{"/a.mp4"}));
  EXPECT_TRUE(handle(database_, RemoveReferences{{uuid_of(1)}, false}));
}

// Names each instantiation after its mode, so failures show whether the indexed or the scanning
// library was used.
INSTANTIATE_TEST_SUITE_P(lookups, HandlersTest, ::testing::Values(Lookups::Indexed, Lookups::Scanning),
                         [](const auto& info) { return info.param == Lookups::Indexed ? "indexed" : "scanning"; });

}  // namespace
}  // namespace tessary::db
