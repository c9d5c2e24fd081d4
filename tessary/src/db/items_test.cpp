/*
 * Checks item building against a table that covers each combination of snapshot presence and
 * state, snapshot url and asset presence. It then checks that build_items gives one item per
 * reference, in order, and that references to the same pair get the same item. The expected items
 * are built directly as protocol values, so each comparison covers the uuid text, the state and
 * the media details.
 */
#include "tessary/db/items.h"

#include <gtest/gtest.h>

#include "tessary/db/models/convert.h"
#include "testing/database.h"

namespace tessary::db {
namespace {

using models::SnapshotState;
using models::Uuid;
using pb::tessary::Item;
using testing::asset_at;
using testing::default_snapshot;
using testing::reference_to;
using testing::uuid_of;

// These helpers build expected items by hand, independently of the helpers in items.cpp, so a
// mistake there is not copied into the expectation.
Item coded(const Uuid& uuid, int code) { return Item{models::to_string(uuid), Item::ErrorCode{code}}; }
Item pending(const Uuid& uuid) { return Item{models::to_string(uuid), Item::Pending{}}; }
Item media(const Uuid& uuid, const models::Asset& asset, const std::string& url) {
  return Item{models::to_string(uuid), pb::tessary::MediaDetails{models::media_info_from_asset(asset), url}};
}

// Every snapshot here belongs to uuid_of(9), the key of the table's asset, so the snapshot and the
// asset pair up.
models::Snapshot snapshot_in(SnapshotState state, std::optional<std::string> url) {
  auto snapshot = default_snapshot(uuid_of(9));
  snapshot.state = state;
  snapshot.url = std::move(url);
  return snapshot;
}

TEST(items, every_row_of_the_item_rules) {
  const Uuid reference = uuid_of(1);
  auto asset = asset_at(uuid_of(9), "/media/a.mp4");
  asset.width = 1920;
  const std::string thumb =
      "/show/Thumbnails/00000000-0000-0000-0000-000000000009-"
      "00000000-0000-0000-0000-000000000000.jpg";
  // The codes pin each rule: 500 not ready, 501 finished without url, 502 asset missing, and 503
  // asset missing with no url. The Failed row carries a url but still gives 500, because the state
  // is checked before the url.
  const struct {
    std::optional<models::Snapshot> snapshot;
    bool asset_exists;
    Item expected;
  } rows[] = {
      {std::nullopt, true, coded(reference, 500)},
      {snapshot_in(SnapshotState::Scheduled, std::nullopt), true, pending(reference)},
      {snapshot_in(SnapshotState::Scheduled, std::nullopt), false, pending(reference)},
      {snapshot_in(SnapshotState::Failed, thumb), true, coded(reference, 500)},
      {snapshot_in(SnapshotState::Finished, std::nullopt), true, coded(reference, 501)},
      {snapshot_in(SnapshotState::Finished, std::nullopt), false, coded(reference, 503)},
      {snapshot_in(SnapshotState::Finished, thumb), true, media(reference, asset, thumb)},
      {snapshot_in(SnapshotState::Finished, thumb), false, coded(reference, 502)},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    AssetMap assets;
    if (row.asset_exists) assets.emplace(asset.key, asset);
    EXPECT_EQ(item_for_reference(reference, row.snapshot, assets, asset.key), row.expected) << "row " << i;
    // item_for_snapshot applies only when both the snapshot and the asset exist, and for those
    // rows it must agree with item_for_reference.
    if (row.snapshot && row.asset_exists) {
      EXPECT_EQ(item_for_snapshot(reference, *row.snapshot, asset), row.expected) << "row " << i;
    }
  }
}

TEST(items, build_items_gives_one_item_per_reference_in_order) {
  // Empty inputs give no items.
  EXPECT_TRUE(build_items({}, {}, {}).empty());

  const auto a = asset_at(uuid_of(9), "/a.mp4");
  const auto t = uuid_of(7, 7);
  auto finished = models::Snapshot::create(a.key, t, 1);
  finished.state = SnapshotState::Finished;
  finished.url = "/thumb.jpg";
  const std::vector references = {
      reference_to(uuid_of(3), a.key),       // scheduled default snapshot
      reference_to(uuid_of(1), a.key, t),    // finished
      reference_to(uuid_of(2), a.key, t),    // same pair: same state
      reference_to(uuid_of(4), uuid_of(8)),  // neither asset nor snapshot
  };
  // Reference 3 uses the default transformation and meets the default snapshot. References 1 and 2
  // share the finished pair. Reference 4 names asset 8, which has no snapshot, so it gets 500.
  const auto items = build_items(references, {a}, {default_snapshot(a.key), finished});
  EXPECT_EQ(items, (std::vector{pending(uuid_of(3)), media(uuid_of(1), a, "/thumb.jpg"),
                                media(uuid_of(2), a, "/thumb.jpg"), coded(uuid_of(4), 500)}));
}

}  // namespace
}  // namespace tessary::db
