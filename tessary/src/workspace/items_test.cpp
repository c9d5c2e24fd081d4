/*
 * Tests the rules that turn a reference's snapshot and asset records into a listed item, the
 * listing builder that applies them over a whole library, its early stop at a byte limit, and the
 * sizing of items from the database's record descriptions. Expected items are built by the local
 * helpers straight from the Item aggregate, not by the code under test. Every size is checked
 * against proto::encoded_len of an ItemList, the encoding a reply carries, so a drift between the
 * size rules and the real encoding fails here.
 */
#include "tessary/workspace/items.h"

#include <gtest/gtest.h>

#include "proto/codec.h"

#include "tessary/db/models/convert.h"
#include "testing/database.h"

namespace tessary::workspace {
namespace {

namespace models = db::models;
namespace testing = db::testing;

using models::SnapshotState;
using models::Uuid;
using proto::tessary::Item;
using testing::asset_at;
using testing::default_snapshot;
using testing::reference_to;
using testing::uuid_of;

// Expected items are spelled out as aggregates, so a change to item_for_reference is caught
// against a hand-written value.
Item coded(const Uuid& uuid, int code) { return Item{models::to_string(uuid), Item::ErrorCode{code}}; }
Item pending(const Uuid& uuid) { return Item{models::to_string(uuid), Item::Pending{}}; }
Item media(const Uuid& uuid, const models::Asset& asset, const std::string& url) {
  return Item{models::to_string(uuid), proto::tessary::MediaDetails{models::media_info_from_asset(asset), url}};
}

// Every snapshot here is asset uuid_of(9)'s default_snapshot, the asset used by the rule table, so
// only state and url vary between rows.
models::Snapshot snapshot_in(SnapshotState state, std::optional<std::string> url) {
  auto snapshot = default_snapshot(uuid_of(9));
  snapshot.state = state;
  snapshot.url = std::move(url);
  return snapshot;
}

// The literal codes pin the outcomes traced through item_for_reference: a Finished snapshot
// without url gives 501 with its asset and 503 without, and with a url but no asset it gives 502.
TEST(items, every_row_of_the_item_rules) {
  const Uuid reference = uuid_of(1);
  auto asset = asset_at(uuid_of(9), "/media/a.mp4");
  asset.width = 1920;
  const std::string thumb =
      "/show/Thumbnails/00000000-0000-0000-0000-000000000009-"
      "00000000-0000-0000-0000-000000000000.jpg";
  // A row with no snapshot stands for a reference whose snapshot record is not found.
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
  // The Failed row carries a url and still gives 500, and a Scheduled one without an asset is
  // still pending: the state is checked before the url or the asset.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    const models::Snapshot* snapshot = row.snapshot ? &*row.snapshot : nullptr;
    EXPECT_EQ(item_for_reference(reference, snapshot, row.asset_exists ? &asset : nullptr), row.expected)
        << "row " << i;
    // item_for_snapshot takes both records by reference, so it is checked only where both exist,
    // and there it must agree with item_for_reference.
    if (row.snapshot && row.asset_exists) {
      EXPECT_EQ(item_for_snapshot(reference, *row.snapshot, asset), row.expected) << "row " << i;
    }
  }
}

TEST(items, build_items_gives_one_item_per_reference_in_order) {
  // Empty inputs with the default limit give an empty item vector, not ListingTooBig.
  EXPECT_EQ(build_items({}, {}, {}), ItemListing(std::vector<Item>()));

  const auto a = asset_at(uuid_of(9), "/a.mp4");
  const auto t = uuid_of(7, 7);
  auto finished = models::Snapshot::create(a.key, t, 1);
  finished.state = SnapshotState::Finished;
  finished.url = "/thumb.jpg";
  // References 1 and 2 share one pair, so both look up the same snapshot record; reference 4 finds
  // neither record and gets 500.
  const std::vector references = {
      reference_to(uuid_of(3), a.key),       // scheduled default snapshot
      reference_to(uuid_of(1), a.key, t),    // finished
      reference_to(uuid_of(2), a.key, t),    // same pair: same state
      reference_to(uuid_of(4), uuid_of(8)),  // neither asset nor snapshot
  };
  const auto items = build_items(references, {a}, {default_snapshot(a.key), finished});
  EXPECT_EQ(items, ItemListing(std::vector{pending(uuid_of(3)), media(uuid_of(1), a, "/thumb.jpg"),
                                           media(uuid_of(2), a, "/thumb.jpg"), coded(uuid_of(4), 500)}));
}

// A library of `count` references to one finished asset, and the encoding of
// its whole item list as the reply carries it.
struct FinishedLibrary {
  // All references point at one asset and its one Finished snapshot, so every item is the same
  // media item; the 120-byte run in the url keeps each item well above the smallest listed size.
  explicit FinishedLibrary(std::size_t count) {
    asset.width = 640;
    snapshot.state = SnapshotState::Finished;
    snapshot.url = "/show/Thumbnails/" + std::string(120, 't') + ".jpg";
    for (std::size_t i = 0; i < count; ++i) references.push_back(reference_to(uuid_of(i + 100), asset.key));
  }
  // Built with no limit, this is the exact size that the limits in the next test are placed
  // around.
  std::size_t whole_list_bytes() const {
    const auto listing = build_items(references, {asset}, {snapshot});
    return proto::encoded_len(proto::tessary::ItemList{std::get<std::vector<Item>>(listing)});
  }
  models::Asset asset = asset_at(uuid_of(9), "/media/clip.mp4");
  models::Snapshot snapshot = default_snapshot(uuid_of(9));
  std::vector<models::Reference> references;
};

TEST(items, a_listing_past_the_byte_limit_stops_with_a_lower_bound_of_its_size) {
  const FinishedLibrary library(1000);
  const std::size_t whole = library.whole_list_bytes();
  // Each limit lies below the whole size, so each listing must stop. With limit 0, the first item
  // already passes it, and the bound is that item's size plus 999 times the smallest item.
  const std::size_t limits[] = {0, 1, whole / 3, whole - 1};
  for (const std::size_t limit : limits) {
    const auto listing = build_items(library.references, {library.asset}, {library.snapshot}, limit);
    const auto* too_big = std::get_if<ListingTooBig>(&listing);
    ASSERT_NE(too_big, nullptr) << "limit " << limit;
    // The returned size is the bytes counted so far plus the smallest size for each reference
    // left, so it exceeds the limit, cannot pass the real size, and cannot fall below count times
    // the smallest.
    EXPECT_GT(too_big->bytes, limit);
    EXPECT_LE(too_big->bytes, whole) << "limit " << limit;
    EXPECT_GE(too_big->bytes, library.references.size() * smallest_listed_item_bytes());
  }
  // The same list within its exact size, or above, is built whole.
  for (const std::size_t limit : {whole, whole + 1}) {
    const auto listing = build_items(library.references, {library.asset}, {library.snapshot}, limit);
    ASSERT_TRUE(std::holds_alternative<std::vector<Item>>(listing));
    EXPECT_EQ(std::get<std::vector<Item>>(listing).size(), library.references.size());
  }
}

// The database sizes a listing from what its index keeps of the records;
// each size must be that of the item the records make, at every length where
// a length's varint grows a byte (details and urls of 127/128 and
// 16383/16384 bytes, items crossing the same).
TEST(items, an_item_sized_from_its_records_description_is_the_size_of_the_item_they_make) {
  const auto asset_with_title = [](std::size_t title_bytes) {
    auto asset = asset_at(uuid_of(9), "/media/a.mp4");
    asset.width = 1920;
    asset.fps = 25.0f;
    asset.codec_type = "h264";
    if (title_bytes > 0) asset.title = std::string(title_bytes, 't');
    return asset;
  };
  // These title lengths move the media info's size, and so the item's, across the lengths where a
  // varint grows.
  const std::size_t titles[] = {0, 60, 90, 100, 16300, 16383, 16400};
  // Urls 0 to 129 include the empty StringValue that writes no value, and the points where the
  // url's own varint and the varint of the StringValue wrapping it grow, a couple of bytes apart.
  const std::size_t urls[] = {0, 1, 20, 125, 126, 127, 128, 129, 300, 16250, 16380, 16383, 16384, 20000};
  for (const std::size_t title : titles) {
    const auto asset = asset_with_title(title);
    for (const bool asset_exists : {true, false}) {
      std::vector<std::optional<models::Snapshot>> snapshots = {
          std::nullopt,
          snapshot_in(SnapshotState::Scheduled, std::nullopt),
          snapshot_in(SnapshotState::Failed, std::nullopt),
          snapshot_in(SnapshotState::Finished, std::nullopt),
      };
      for (const std::size_t url : urls) {
        snapshots.push_back(snapshot_in(SnapshotState::Finished, std::string(url, 'u')));
        // A Scheduled snapshot with a url must still size as pending, whatever the url's length.
        snapshots.push_back(snapshot_in(SnapshotState::Scheduled, std::string(url, 'u')));
      }
      for (const auto& snapshot : snapshots) {
        const Item item =
            item_for_reference(uuid_of(1), snapshot ? &*snapshot : nullptr, asset_exists ? &asset : nullptr);
        db::ListedReference listed;
        // Only the description the index keeps is filled in, as the database sizes a listing, and
        // it is compared with the size of the item built from the full records.
        if (snapshot) listed.snapshot = db::listed_snapshot(*snapshot);
        if (asset_exists) listed.media_info_bytes = models::media_info_bytes(asset);
        EXPECT_EQ(listed_item_bytes(listed), listed_item_bytes(item))
            << "title " << title << ", asset " << asset_exists << ", url "
            << (snapshot && snapshot->url ? std::to_string(snapshot->url->size()) : "none");
        // This ties each item's size to a one-item list, the reply's real encoding.
        EXPECT_EQ(listed_item_bytes(item), proto::encoded_len(proto::tessary::ItemList{{item}}));
      }
    }
  }
}

TEST(items, the_smallest_listed_item_is_the_size_of_a_pending_one_in_a_list) {
  const std::vector one = {pending(uuid_of(5))};
  EXPECT_EQ(smallest_listed_item_bytes(), proto::encoded_len(proto::tessary::ItemList{one}));
  // A pending item's state is an empty message, so it is smaller than any coded one. For 503, the
  // code takes a two-byte varint.
  EXPECT_LE(smallest_listed_item_bytes(), proto::encoded_len(proto::tessary::ItemList{{coded(uuid_of(5), 503)}}));
}

}  // namespace
}  // namespace tessary::workspace
