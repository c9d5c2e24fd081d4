/*
 * Checks that the index the database keeps in step with its writes always matches one built from
 * scratch by a single pass over the stored rows, and that each lookup answers as a plain scan of
 * the rows does. Each case starts from an emptied store reopened from disk and runs its steps
 * through the handlers and the gateway. After each step it compares contents, path lookups under
 * two spellings, pair and asset lookups, and the order and inputs of listing sizing.
 */
#include "tessary/db/library_index.h"

#include <gtest/gtest.h>
#include <rocksdb/write_batch.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tessary/db/handlers.h"
#include "tessary/db/models/convert.h"
#include "tessary/paths/compare.h"
#include "testing/database.h"

namespace tessary::db {
namespace {

using models::Uuid;
using testing::asset_at;
using testing::plain_transformation;
using testing::reference_to;
using testing::uuid_of;

class LibraryIndexTest : public testing::DatabaseTest {
 protected:
  // Closes the store and opens it again from its files, as a later Start of
  // the same show directory does.
  void reopen_from_disk() {
    { Database closing = std::move(database_); }
    // The old Database is destroyed in the inner scope before open() runs, because RocksDB keeps a
    // lock on its directory while a handle is open.
    database_ = Database(open(), lookups_);
  }

  // The index kept in step must hold what one pass over the rows finds, and
  // answer every lookup as a scan of the rows does.
  void expect_index_agrees_with_the_rows() {
    ASSERT_NE(database_.index(), nullptr);
    const LibraryIndex& kept = *database_.index();
    LibraryIndex fresh;
    // report_all feeds every stored row into the fresh index; value_or(false) turns a read error
    // into a failed assertion.
    ASSERT_TRUE(gateway_.report_all(fresh).value_or(false));
    EXPECT_EQ(kept.contents(), fresh.contents());

    const auto assets = gateway_.list_assets().value();
    const auto references = gateway_.list_references().value();
    const auto snapshots = gateway_.list_snapshots().value();
    // A path that no asset has checks that assets_at returns empty.
    std::vector<std::string> paths = {"/media/nowhere.mp4"};
    for (const auto& asset : assets) {
      paths.push_back(asset.url);
      // For example, /media/a.mp4 becomes //media/a.mp4/., which same_path must still join with
      // the stored url.
      paths.push_back("/" + asset.url + "/.");  // another spelling of the same path
    }
    for (const auto& path : paths) {
      std::vector<Uuid> scanned;
      for (const auto& asset : assets) {
        if (paths::same_path(asset.url, path)) scanned.push_back(asset.key);
      }
      EXPECT_EQ(kept.assets_at(path), scanned) << path;
    }
    std::set<std::pair<Uuid, Uuid>> pairs;
    for (const auto& reference : references) pairs.insert({reference.asset_uuid, reference.transformation_uuid});
    for (const auto& snapshot : snapshots) pairs.insert({snapshot.asset_uuid, snapshot.transformation_uuid});
    // The pairs come from both references and snapshots, so pairs that have only a snapshot or
    // only references are checked too.
    for (const auto& [asset, transformation] : pairs) {
      std::vector<Uuid> of_pair;
      std::vector<Uuid> of_asset;
      for (const auto& reference : references) {
        if (reference.asset_uuid != asset) continue;
        of_asset.push_back(reference.key);
        if (reference.transformation_uuid == transformation) of_pair.push_back(reference.key);
      }
      EXPECT_EQ(kept.references_of_pair({asset, transformation}), of_pair);
      // of_asset is built in list order, so this expectation holds only when list_references
      // returns references sorted by key, as references_of_asset does.
      EXPECT_EQ(kept.references_of_asset(asset), of_asset);
      std::vector<SnapshotPair> snapshots_of_asset;
      for (const auto& snapshot : snapshots) {
        if (snapshot.asset_uuid == asset) snapshots_of_asset.push_back({asset, snapshot.transformation_uuid});
      }
      EXPECT_EQ(kept.snapshots_of_asset(asset), snapshots_of_asset);
    }

    // What decides each reference's item, as a listing is sized, reference
    // by reference in key order.
    std::vector<ListedReference> described;
    for (const auto& reference : references) {
      ListedReference listed;
      for (const auto& snapshot : snapshots) {
        if (snapshot.asset_uuid == reference.asset_uuid &&
            snapshot.transformation_uuid == reference.transformation_uuid) {
          listed.snapshot = listed_snapshot(snapshot);
        }
      }
      for (const auto& asset : assets) {
        if (asset.key == reference.asset_uuid) listed.media_info_bytes = models::media_info_bytes(asset);
      }
      described.push_back(listed);
    }
    std::vector<ListedReference> sized;
    // Each reference counts as one byte and the limit is the reference count, so the total never
    // exceeds it and every reference is sized exactly once. `sized` records each reference's
    // inputs in the order they are sized.
    const auto record = [&](const ListedReference& listed) {
      sized.push_back(listed);
      return std::size_t{1};
    };
    EXPECT_FALSE(kept.listing_over_limit(record, references.size()));
    EXPECT_EQ(sized, described);
  }
};

TEST_F(LibraryIndexTest, agrees_with_the_rows_after_every_kind_of_batch) {
  const Uuid t = uuid_of(7, 7);
  // On a failed lookup this records the failure and returns a default asset, so later steps still
  // run and report their own failures.
  const auto asset_of = [this](const std::string& path) {
    auto found = handle(database_, FindAssetByUrl{path});
    EXPECT_TRUE(found && *found) << path;
    return found && *found ? **found : models::Asset{};
  };
  // Two assets, one of them with a second reference and a snapshot under a
  // stored transformation.
  const auto small_library = [&, this] {
    ASSERT_TRUE(handle(database_, AddReference{"/media/a.mp4", uuid_of(1)}));
    ASSERT_TRUE(handle(database_, AddReference{"/media/b.mp4", uuid_of(2)}));
    // The doubled slash spells /media/a.mp4 another way, so this adds a second reference to the
    // same asset rather than a third asset.
    ASSERT_TRUE(handle(database_, AddReference{"/media//a.mp4", uuid_of(3)}));
    const auto a = asset_of("/media/a.mp4");
    ASSERT_TRUE(gateway_.put_transformation(plain_transformation(t)));
    ASSERT_TRUE(gateway_.put_snapshot(models::Snapshot::create(a.key, t, 100)));
    // Reference 4 puts asset a under a second transformation, next to its default one.
    ASSERT_TRUE(gateway_.put_reference(reference_to(uuid_of(4), a.key, t)));
  };

  struct Case {
    std::string name;
    std::vector<std::function<void()>> steps;
  };
  const Case cases[] =
      {
          {"add new paths and the same path spelled otherwise", {small_library}},
          {"add to an asset whose default snapshot is gone",
           {small_library,
            [&, this] {
    const auto b = asset_of("/media/b.mp4");
    // Deletes b's snapshot under the nil transformation, its default one, so the next AddReference
    // must create it again.
    ASSERT_TRUE(gateway_.delete_records({}, {{b.key, Uuid::nil()}}, {}));
    const auto added = handle(database_, AddReference{"/media/./b.mp4", uuid_of(5)});
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->snapshot_created);
            }}},
          {"duplicate onto a new uuid and onto a stored one",
           {small_library,
            [this] {
    ASSERT_TRUE(handle(database_, DuplicateReference{uuid_of(4), uuid_of(9)}));
    // uuid_of(1) is already stored, so this duplicate targets an existing reference key instead of
    // a new one.
    ASSERT_TRUE(handle(database_, DuplicateReference{uuid_of(2), uuid_of(1)}));
            }}},
             {"remove one of two references, then the last",
              {small_library,
               [this] {
    ASSERT_TRUE(handle(database_, RemoveReferences{{uuid_of(1)}, false}));
               },
               [this] {
    // uuid_of(8) was never added, so removal must pass over an unknown key while removing the
    // rest.
    ASSERT_TRUE(handle(database_, RemoveReferences{{uuid_of(3), uuid_of(4), uuid_of(8)}, false}));
              }}},
             {"purge an asset with references under two transformations",
              {small_library,
               [this] {
    ASSERT_TRUE(handle(database_, RemoveReferences{{uuid_of(3)}, true}));
               },
               [this] {
    // The path is free again: a new asset takes it.
    const auto added = handle(database_, AddReference{"/media/a.mp4", uuid_of(6)});
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->asset_created);
              }}},
             {"reschedule an asset's snapshots, one of them finished",
              {small_library,
               [&, this] {
    auto a = asset_of("/media/a.mp4");
    a.title = "a title the details now carry";
    // Saving a result that carries new details must refresh the asset's details size in the index.
    ASSERT_TRUE(handle(database_, SaveGenerationResult{a, "/thumbs/a.jpg", std::nullopt}));
               },
               [&, this] {
    const auto rescheduled = handle(database_, RescheduleAssetSnapshots{asset_of("/media/a.mp4")});
    ASSERT_TRUE(rescheduled);
    // Asset a has its default snapshot and the one under t, so two are rescheduled.
    EXPECT_EQ(rescheduled->size(), 2u);
              }}},
             {"store results, one of which moves the asset to another path",
              {small_library,
               [&, this] {
    auto a = asset_of("/media/a.mp4");
    a.width = 640;
    ASSERT_TRUE(handle(database_, SaveGenerationResult{a, "/thumbs/a.jpg", std::nullopt}));
    auto b = asset_of("/media/b.mp4");
    b.url = "/media/renamed.mp4";
    // Changing the url must move the asset from its old path to the new one in the index.
    ASSERT_TRUE(handle(database_, SaveGenerationResult{b, std::nullopt, std::nullopt}));
    EXPECT_FALSE(handle(database_, FindAssetByUrl{"/media/b.mp4"}).value());
    EXPECT_TRUE(handle(database_, FindAssetByUrl{"/media/renamed.mp4"}).value());
               }}},
      {"store a result for an asset purged meanwhile",
       {small_library,
        [&, this] {
    const auto b = asset_of("/media/b.mp4");
    // Only the asset record is removed, leaving b's references and snapshots; the saved result
    // then recreates the asset at its path.
    ASSERT_TRUE(gateway_.delete_records_and_assets({}, {}, {}, {b.key}));
    EXPECT_FALSE(handle(database_, FindAssetByUrl{"/media/b.mp4"}).value());
    ASSERT_TRUE(handle(database_, SaveGenerationResult{b, "/thumbs/b.jpg", std::nullopt}));
    EXPECT_TRUE(handle(database_, FindAssetByUrl{"/media/b.mp4"}).value());
        }}},
      {"reopen the database",
       {small_library,
        [this] {
    // After a reopen, the index is rebuilt from the rows and must equal the one kept in step
    // before it.
    const auto before = database_.index()->contents();
    reopen_from_disk();
    ASSERT_NE(database_.index(), nullptr);
    EXPECT_EQ(database_.index()->contents(), before);
    ASSERT_TRUE(handle(database_, AddReference{"/media/c.mp4", uuid_of(10)}));
        }}},
      };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty library.
    {
      // The raw RocksDB handle bypasses the gateway, so the index is not told of these deletes;
      // the reopen below rebuilds it to match the emptied store.
      std::unique_ptr<rocksdb::Iterator> it(gateway_.raw().NewIterator(rocksdb::ReadOptions()));
      rocksdb::WriteBatch clear;
      for (it->SeekToFirst(); it->Valid(); it->Next()) clear.Delete(it->key());
      ASSERT_TRUE(gateway_.raw().Write(rocksdb::WriteOptions(), &clear).ok());
    }
    reopen_from_disk();
    std::size_t step = 0;
    for (const auto& run : c.steps) {
      SCOPED_TRACE("after step " + std::to_string(++step));
      run();
      // A fatal failure returns from the whole test, skipping the later steps and cases that
      // depend on this state.
      if (HasFatalFailure()) return;
      expect_index_agrees_with_the_rows();
    }
  }
}

}  // namespace
}  // namespace tessary::db
