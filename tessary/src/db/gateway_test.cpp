/*
 * Runs Gateway against real RocksDB stores in temporary folders, covering opening and its error
 * texts, the record-key format, point reads, scans and their filters, batched writes and deletes,
 * and the store's memory use. Most cases run in the GatewayTest fixture and use its gateway_.
 * put_raw plants rows the gateway itself would never write (bad JSON, odd keys, non-UTF-8 keys),
 * and row_count counts every row of any kind. all_scans wraps each scan as a callable that yields
 * a row count or the error, so the error tests can run every scan against one broken store.
 */
#include "tessary/db/gateway.h"

#include <gtest/gtest.h>
#include <rocksdb/db.h>
#include <rocksdb/options.h>

#include <algorithm>
#include <fmt/format.h>
#include <fstream>
#include <functional>

#include "testing/database.h"

namespace tessary::db {
namespace {

using testing::asset_at;
using testing::default_snapshot;
using testing::GatewayTest;
using testing::plain_transformation;
using testing::reference_to;
using testing::TempFolder;
using testing::uuid_of;

// The inner block ends the first Gateway, which closes the database before the reopen; with it
// still open, the second open would fail on the lock, as the next test shows.
TEST(gateway_open, creates_missing_folders_and_a_reopening_finds_the_records) {
  TempFolder dir;
  // Three folder levels that do not exist yet, so the open has to create the parents as well as
  // the database folder.
  const auto path = dir.path() / "show" / "Media" / "Database";
  const auto asset = asset_at(uuid_of(1), "/media/a.mp4");
  {
    auto gateway = open_database(path);
    ASSERT_TRUE(gateway) << to_string(gateway.error());
    ASSERT_TRUE(gateway->put_asset(asset));
  }
  EXPECT_TRUE(std::filesystem::is_directory(path));
  auto reopened = open_database(path);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->get_asset(asset.key).value(), asset);
}

TEST(gateway_open, a_database_held_open_fails_with_the_lock_error_as_storage) {
  TempFolder dir;
  auto first = open_database(dir.path() / "Database");
  ASSERT_TRUE(first);
  auto second = open_database(dir.path() / "Database");
  ASSERT_FALSE(second);
  // The first Gateway still holds the store, so the second open fails as Storage. The message must
  // mention the lock, and the text form must keep the wrapped-error prefix.
  const auto* storage = std::get_if<DatabaseError::Storage>(&second.error().value);
  ASSERT_TRUE(storage) << to_string(second.error());
  EXPECT_NE(storage->message.find("lock"), std::string::npos) << storage->message;
  EXPECT_TRUE(to_string(second.error()).starts_with("Database error Error { message: \""));
}

TEST(gateway_open, a_folder_that_cannot_be_made_reports_the_system_error) {
  TempFolder dir;
  // A plain file stands where a parent folder must go, so creating the database folder fails and
  // the system error is carried in the text.
  std::ofstream(dir.path() / "file") << "x";
  auto gateway = open_database(dir.path() / "file" / "Database");
  ASSERT_FALSE(gateway);
  EXPECT_EQ(to_string(gateway.error()),
            "Database error Error { message: \"Failed to create RocksDB directory: `Os { code: 20, "
            "kind: NotADirectory, message: \\\"Not a directory\\\" }`.\" }");
}

TEST(record_keys, are_type_path_colon_and_id) {
  const auto asset = uuid_of(0xab, 0x0c);
  EXPECT_EQ(asset_key(asset), "tessary::db::models::asset::Asset:0c000000-0000-0000-0000-0000000000ab");
  // record_key joins any type path and id with one colon and checks neither part.
  EXPECT_EQ(record_key("a::B", "id"), "a::B:id");
  const std::string id = snapshot_id(asset, models::Uuid::nil());
  // 73 is two 36-character uuid texts joined by one hyphen, as the expected snapshot key below
  // shows.
  EXPECT_EQ(id.size(), 73u);
  EXPECT_EQ(snapshot_key({asset, models::Uuid::nil()}),
            "tessary::db::models::snapshot::Snapshot:0c000000-0000-0000-0000-0000000000ab-"
            "00000000-0000-0000-0000-000000000000");
}

TEST_F(GatewayTest, point_reads_give_one_entry_per_uuid_in_order) {
  const auto a = reference_to(uuid_of(1), uuid_of(9));
  ASSERT_TRUE(gateway_.put_reference(a));
  // A missing uuid and a repeated one both keep their places: three keys give three entries, with
  // none in the middle.
  const auto read = gateway_.get_references({a.key, uuid_of(2), a.key});
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ((*read)[0], a);
  EXPECT_FALSE((*read)[1].has_value());
  EXPECT_EQ((*read)[2], a);
  // An empty list of keys gives an empty vector, not an error.
  EXPECT_TRUE(gateway_.get_references({})->empty());
}

// A queue of renders reads each record as its turn comes: rows read once must
// not fill the block cache, or a long queue costs the whole cache.
TEST_F(GatewayTest, point_reads_of_rows_on_disk_leave_the_block_cache_as_it_was) {
  constexpr std::uint64_t ASSETS = 2000;
  for (std::uint64_t n = 1; n <= ASSETS; ++n) {
    ASSERT_TRUE(gateway_.put_asset(asset_at(uuid_of(n), fmt::format("/show/Media/Assets/clip-{}.mp4", n))));
  }
  rocksdb::DB& raw = gateway_.raw();
  // The flush moves the rows out of the memtable into files, so the reads below must go through
  // on-disk blocks.
  ASSERT_TRUE(raw.Flush(rocksdb::FlushOptions()).ok());
  const auto cache_usage = [&] {
    std::uint64_t bytes = 0;
    EXPECT_TRUE(raw.GetIntProperty("rocksdb.block-cache-usage", &bytes));
    return bytes;
  };
  const std::uint64_t before = cache_usage();
  for (std::uint64_t n = 1; n <= ASSETS; ++n) {
    const auto asset = gateway_.get_asset(uuid_of(n));
    ASSERT_TRUE(asset && *asset);
  }
  // The cache may grow by less than 16 KiB over all 2000 reads.
  EXPECT_LT(cache_usage() - before, 16u * 1024) << "the rows span hundreds of KiB of blocks";
}

// A library being built writes many times what its memtables may hold: they
// are flushed while small, two of them at most, whatever the library's size.
TEST_F(GatewayTest, memtables_stay_within_a_few_mib_however_much_is_written) {
  // The 1000-character folder makes each url over a KiB, so the 12 MiB below is reached after
  // roughly twelve thousand puts.
  const std::string folder = "/show/Media/Assets/" + std::string(1000, 'd') + "/";
  std::uint64_t written = 0;
  std::uint64_t most_held = 0;
  // The loop counts only url bytes, so the stored JSON that is written is larger than 12 MiB.
  for (std::uint64_t n = 1; written < (12u << 20); ++n) {
    const auto asset = asset_at(uuid_of(n), fmt::format("{}clip-{}.mp4", folder, n));
    ASSERT_TRUE(gateway_.put_asset(asset));
    written += asset.url.size();
    std::uint64_t held = 0;
    ASSERT_TRUE(gateway_.raw().GetIntProperty("rocksdb.size-all-mem-tables", &held));
    most_held = std::max(most_held, held);
  }
  // The highest memtable size, sampled after every put, must stay at or below 5 MiB, which is less
  // than half of the url bytes alone.
  EXPECT_LE(most_held, 5u << 20);
}

TEST_F(GatewayTest, a_missing_record_reads_as_none_without_a_word_on_stderr) {
  ::testing::internal::CaptureStderr();
  // An empty store with a nil transformation: the lookup misses, and that must be a success
  // holding none.
  const auto snapshot = gateway_.get_snapshot(uuid_of(1), models::Uuid::nil());
  const std::string written = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->has_value());
  EXPECT_EQ(written, "");
}

TEST_F(GatewayTest, scans_return_their_kind_in_key_order_and_never_parse_other_kinds) {
  // Asset and snapshot rows that are not JSON: a scan of references must not
  // even look at them.
  put_raw(asset_key(uuid_of(1)), "not json");
  put_raw(snapshot_key({uuid_of(1), models::Uuid::nil()}), "{");
  const auto late = reference_to(uuid_of(3), uuid_of(1));
  const auto early = reference_to(uuid_of(2), uuid_of(1));
  ASSERT_TRUE(gateway_.put_reference(late));
  ASSERT_TRUE(gateway_.put_reference(early));
  // The type path is compared over its own length only.
  const auto odd = reference_to(uuid_of(4), uuid_of(1));
  // The key has no colon after the type path, only an extra X.
  put_raw(std::string(REFERENCE_TYPE_PATH) + "X", models::to_json(odd));

  const auto references = gateway_.list_references();
  ASSERT_TRUE(references) << to_string(references.error());
  // early is written after late but comes first because scans follow key order. odd comes last
  // because X sorts after the colon that ends every other reference key.
  EXPECT_EQ(*references, (std::vector{early, late, odd}));
  // The asset row is of the scanned kind, so its bad JSON fails this scan.
  EXPECT_FALSE(gateway_.list_assets());
}

TEST_F(GatewayTest, scan_filters_keep_the_references_of_assets_and_pairs) {
  const auto t = uuid_of(7, 7);
  const std::vector refs = {reference_to(uuid_of(1), uuid_of(10)), reference_to(uuid_of(2), uuid_of(10), t),
                            reference_to(uuid_of(3), uuid_of(11)), reference_to(uuid_of(4), uuid_of(12))};
  for (const auto& r : refs) ASSERT_TRUE(gateway_.put_reference(r));

  // refs[1] has transformation t but is kept, because the asset filter ignores the transformation.
  EXPECT_EQ(gateway_.list_references_of_assets({uuid_of(10), uuid_of(12)}).value(),
            (std::vector{refs[0], refs[1], refs[3]}));
  // Both halves of the pair must match: refs[0] shares asset 10 but has a nil transformation, so
  // it is left out.
  EXPECT_EQ(gateway_.list_references_of_pair(uuid_of(10), t).value(), (std::vector{refs[1]}));
  // Each pair matches separately: {10, nil} keeps refs[0] but not refs[1], which has t, and {11,
  // nil} keeps refs[2].
  EXPECT_EQ(gateway_.list_references_of_pairs({{uuid_of(10), models::Uuid::nil()}, {uuid_of(11), models::Uuid::nil()}})
                .value(),
            (std::vector{refs[0], refs[2]}));
}

// The filter arguments use uuids 5 and 6, which no stored record names. A scan can therefore fail
// only on rows it reads, never because of a match.
std::vector<std::pair<std::string, std::function<DbResult<std::size_t>(Gateway&)>>> all_scans() {
  // count turns each scan's vector into its size, so scans with different element types share one
  // function type.
  auto count = [](auto result) -> DbResult<std::size_t> {
    if (!result) return std::unexpected(result.error());
    return result->size();
  };
  return {
      {"list_references", [=](Gateway& g) { return count(g.list_references()); }},
      {"list_assets", [=](Gateway& g) { return count(g.list_assets()); }},
      {"list_snapshots", [=](Gateway& g) { return count(g.list_snapshots()); }},
      {"list_references_of_assets", [=](Gateway& g) { return count(g.list_references_of_assets({uuid_of(5)})); }},
      {"list_references_of_pair", [=](Gateway& g) { return count(g.list_references_of_pair(uuid_of(5), uuid_of(6))); }},
      {"list_references_of_pairs",
       [=](Gateway& g) {
    return count(g.list_references_of_pairs({{uuid_of(5), uuid_of(6)}}));
       }},
      };
}

TEST_F(GatewayTest, an_unreadable_reference_fails_the_reference_scans_only) {
  ASSERT_TRUE(gateway_.put_asset(asset_at(uuid_of(1), "/a.mp4")));
  const auto good = reference_to(uuid_of(2), uuid_of(1));
  ASSERT_TRUE(gateway_.put_reference(good));
  put_raw(reference_key(uuid_of(3)), "{}");
  // The expected text takes its line and column from the parser itself, so it does not rely on
  // where the parser stops in "{}".
  const models::JsonError why = models::parse_reference("{}").error();
  const std::string expected =
      fmt::format("Serialization error Error(\"missing field `key`\", line: {}, column: {})", why.line, why.column);

  for (const auto& [name, scan] : all_scans()) {
    const auto result = scan(gateway_);
    // The filtered reference scans fail with the same error even though their filters would drop
    // the row, because parsing comes before any filter.
    if (name.starts_with("list_references")) {
      ASSERT_FALSE(result) << name;
      EXPECT_EQ(to_string(result.error()), expected) << name;
    } else {
      // Asset and snapshot scans pass over the reference row without parsing it.
      EXPECT_TRUE(result) << name;
    }
  }
  EXPECT_EQ(gateway_.get_reference(good.key).value(), good);
  // A point read of the broken row fails rather than giving none.
  EXPECT_FALSE(gateway_.get_reference(uuid_of(3)));
}

TEST_F(GatewayTest, a_key_that_is_not_utf8_fails_every_scan) {
  ASSERT_TRUE(gateway_.put_reference(reference_to(uuid_of(2), uuid_of(1))));
  const struct {
    std::string key;
    std::string text;
  } cases[] = {
      {"zz\xff", "Can't deserealize key invalid utf-8 sequence of 1 bytes from index 2"},
      {"zz\xe2\x82", "Can't deserealize key incomplete utf-8 byte sequence from index 2"},
      {"zz\xe2\x82x", "Can't deserealize key invalid utf-8 sequence of 2 bytes from index 2"},
      // Before every record: the scan fails even though it met no row of its kind yet.
      {"\xc0\x80", "Can't deserealize key invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    // The key is rejected before any value is read, so "{}" plays no part.
    put_raw(c.key, "{}");
    for (const auto& [name, scan] : all_scans()) {
      const auto result = scan(gateway_);
      ASSERT_FALSE(result) << name;
      EXPECT_TRUE(std::holds_alternative<DatabaseError::InvalidKey>(result.error().value));
      EXPECT_EQ(to_string(result.error()), c.text) << name;
    }
    // Deleting the bad key lets the next case start with only the one good reference.
    ASSERT_TRUE(gateway_.raw().Delete(rocksdb::WriteOptions(), c.key).ok());
  }
  // Once the last bad key is gone, scans succeed again.
  EXPECT_EQ(gateway_.list_references().value().size(), 1u);
}

TEST_F(GatewayTest, the_snapshots_of_an_asset_come_from_its_range_of_keys_only) {
  const auto before = uuid_of(1, 0x20);
  const auto asset = uuid_of(2, 0x20);
  const auto after = uuid_of(3, 0x20);
  const auto t = uuid_of(7, 7);
  for (const auto& key : {before, asset, after}) {
    ASSERT_TRUE(gateway_.put_snapshot(default_snapshot(key)));
    ASSERT_TRUE(gateway_.put_snapshot(models::Snapshot::create(key, t, 100)));
  }
  // Unreadable rows of other assets are not read.
  put_raw(snapshot_key({uuid_of(9, 0x30), models::Uuid::nil()}), "[]");
  // Only the two snapshots of this asset are returned; the neighbours before and after it, and the
  // broken row of asset 9, are not read.
  EXPECT_EQ(gateway_.list_snapshots_of_asset(asset).value(),
            (std::vector{default_snapshot(asset), models::Snapshot::create(asset, t, 100)}));
  // An asset with no snapshots gives an empty list.
  EXPECT_TRUE(gateway_.list_snapshots_of_asset(uuid_of(4, 0x20)).value().empty());
  // A broken row inside the asset's own range of keys is read, so the call fails as Serialization.
  put_raw(snapshot_key({asset, uuid_of(8, 8)}), "[]");
  const auto unreadable = gateway_.list_snapshots_of_asset(asset);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(std::holds_alternative<DatabaseError::Serialization>(unreadable.error().value));
}

// report_all passes each stored asset, reference and snapshot to the observer's written hooks; any
// deleted hook that fires fails the test. It yields true while every record sits under its own
// key.
TEST_F(GatewayTest, a_pass_over_the_rows_reports_every_record_and_finds_misplaced_ones) {
  struct Recorder : RecordObserver {
    std::vector<models::Uuid> assets, references;
    std::vector<SnapshotPair> snapshots;
    void asset_written(const models::Asset& a) override { assets.push_back(a.key); }
    void asset_deleted(const models::Uuid&) override { ADD_FAILURE(); }
    void reference_written(const models::Reference& r) override { references.push_back(r.key); }
    void reference_deleted(const models::Uuid&) override { ADD_FAILURE(); }
    void snapshot_written(const models::Snapshot& s) override {
      snapshots.push_back({s.asset_uuid, s.transformation_uuid});
    }
    void snapshot_deleted(const SnapshotPair&) override { ADD_FAILURE(); }
  };
  ASSERT_TRUE(gateway_.save_new_reference(true, asset_at(uuid_of(9), "/a.mp4"), true, default_snapshot(uuid_of(9)),
                                          reference_to(uuid_of(1), uuid_of(9))));
  // A transformation row; the expected lists below hold only the asset, reference and snapshot.
  ASSERT_TRUE(gateway_.put_transformation(plain_transformation(uuid_of(7))));
  Recorder recorder;
  EXPECT_TRUE(gateway_.report_all(recorder).value_or(false));
  EXPECT_EQ(recorder.assets, std::vector{uuid_of(9)});
  EXPECT_EQ(recorder.references, std::vector{uuid_of(1)});
  EXPECT_EQ(recorder.snapshots, (std::vector<SnapshotPair>{{uuid_of(9), models::Uuid::nil()}}));

  // A reference stored under another uuid than its own.
  put_raw(reference_key(uuid_of(2)), models::to_json(reference_to(uuid_of(3), uuid_of(9))));
  Recorder misplaced;
  const auto complete = gateway_.report_all(misplaced);
  ASSERT_TRUE(complete);
  EXPECT_FALSE(*complete);
}

TEST_F(GatewayTest, a_new_reference_batch_writes_only_what_its_flags_name) {
  const auto asset = asset_at(uuid_of(1), "/a.mp4");
  const auto snapshot = default_snapshot(asset.key);
  const auto reference = reference_to(uuid_of(2), asset.key);
  // asset_created is false, so only the snapshot and the reference are written: 2 rows.
  ASSERT_TRUE(gateway_.save_new_reference(false, asset, true, snapshot, reference));
  EXPECT_EQ(row_count(), 2u);
  EXPECT_FALSE(gateway_.get_asset(asset.key).value());
  EXPECT_EQ(gateway_.get_snapshot(asset.key, models::Uuid::nil()).value(), snapshot);
  EXPECT_EQ(gateway_.get_reference(reference.key).value(), reference);
}

TEST_F(GatewayTest, an_asset_path_that_is_not_utf8_drops_the_whole_batch) {
  // The path holds a byte that is not valid UTF-8, so serializing the asset fails.
  const auto asset = asset_at(uuid_of(1), "/bad\xff.mp4");
  const auto result =
      gateway_.save_new_reference(true, asset, true, default_snapshot(asset.key), reference_to(uuid_of(2), asset.key));
  ASSERT_FALSE(result);
  EXPECT_EQ(to_string(result.error()),
            "Serialization error Error(\"path contains invalid UTF-8 characters\", line: 0, "
            "column: 0)");
  // The failed asset keeps the snapshot and reference in the same batch from being written too.
  EXPECT_EQ(row_count(), 0u);
  EXPECT_FALSE(gateway_.put_asset(asset));
  EXPECT_EQ(row_count(), 0u);
}

TEST_F(GatewayTest, delete_batches_remove_exactly_the_named_records) {
  const auto t = uuid_of(7, 7);
  const auto a = asset_at(uuid_of(1), "/a.mp4");
  const auto b = asset_at(uuid_of(2), "/b.mp4");
  for (const auto& asset : {a, b}) ASSERT_TRUE(gateway_.put_asset(asset));
  ASSERT_TRUE(gateway_.put_snapshot(default_snapshot(a.key)));
  ASSERT_TRUE(gateway_.put_snapshot(default_snapshot(b.key)));
  ASSERT_TRUE(gateway_.put_reference(reference_to(uuid_of(3), a.key)));
  ASSERT_TRUE(gateway_.put_reference(reference_to(uuid_of(4), b.key)));
  // Written raw as "{}": deleting goes by key only and never parses the value.
  put_raw(transformation_key(t), "{}");

  ASSERT_TRUE(gateway_.delete_records({}, {}, {}));
  // Empty sets delete nothing. 7 rows are 2 assets, 2 snapshots, 2 references and 1
  // transformation.
  EXPECT_EQ(row_count(), 7u);
  ASSERT_TRUE(gateway_.delete_records_and_assets({uuid_of(3)}, {{a.key, models::Uuid::nil()}}, {t}, {a.key}));
  // Removing reference 3, asset a's snapshot, transformation t and asset a takes 4 rows, which
  // leaves b, its snapshot and its reference.
  EXPECT_EQ(row_count(), 3u);
  EXPECT_EQ(gateway_.list_assets().value(), (std::vector{b}));
  EXPECT_EQ(gateway_.list_references().value().size(), 1u);
  EXPECT_EQ(gateway_.list_snapshots().value().size(), 1u);
}

TEST_F(GatewayTest, save_snapshots_stamps_each_with_the_time_of_saving) {
  std::vector snapshots = {default_snapshot(uuid_of(1), 5), default_snapshot(uuid_of(2), 5)};
  const std::uint64_t before = models::timestamp_now();
  ASSERT_TRUE(gateway_.save_snapshots(snapshots));
  for (const auto& snapshot : snapshots) {
    EXPECT_GE(snapshot.date_modified, before);
    EXPECT_EQ(snapshot.date_created, 5u);
    // The stored row equals the stamped copy in memory, so the time kept by the caller is the one
    // that was written.
    EXPECT_EQ(gateway_.get_snapshot(snapshot.asset_uuid, models::Uuid::nil()).value(), snapshot);
  }
}

}  // namespace
}  // namespace tessary::db
