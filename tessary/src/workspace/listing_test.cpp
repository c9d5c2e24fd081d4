#include "tessary/workspace/listing.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <string>

#include "plexa/pipes/packet.h"
#include "proto/codec.h"

#include "tessary/db/handlers.h"
#include "testing/database.h"

namespace tessary::workspace {
namespace {

namespace models = db::models;

using db::Lookups;
using db::testing::uuid_of;
using models::SnapshotState;

constexpr std::size_t PACKET_LIMIT = plexa::PACKET_SIZE_LIMIT;
constexpr std::uint64_t OLD = 100;

// A real library listed as the workspace lists it: the database's answer to
// fetch_all_within, made into items by listing_from. Indexed or scanned, the
// listing must be what the items built from the records give.
class Listing : public db::testing::DatabaseTest, public ::testing::WithParamInterface<Lookups> {
 protected:
  Listing() : DatabaseTest(GetParam()) {}

  // `count` references in every state an item takes, most of them finished
  // with thumbnails, the paths of various lengths; every row dated OLD.
  void fill(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto asset = db::testing::asset_at(uuid_of(i + 1, 0xa0),
                                         "/show/Media/Assets/day-" + std::to_string(i % 17) + "/clip-" +
                                             std::string(i % 40, 'x') + std::to_string(i) + ".mov",
                                         OLD);
      asset.width = 1920;
      asset.height = 1080;
      asset.fps = 25.0f;
      asset.codec_type = "h264";
      auto snapshot = db::testing::default_snapshot(asset.key, OLD);
      snapshot.state = SnapshotState::Finished;
      snapshot.url = "/show/Thumbnails/" + models::to_string(asset.key) + std::string(i % 50, 't') + ".jpg";
      bool with_asset = true;
      bool with_snapshot = true;
      auto reference = db::testing::reference_to(uuid_of(i + 1, 0xb0), asset.key);
      switch (i % 10) {
        case 0: snapshot.state = SnapshotState::Scheduled; break;
        case 1: snapshot.state = SnapshotState::Failed; break;
        case 2: snapshot.url.reset(); break;
        case 3: with_snapshot = false; break;
        case 4: with_asset = false; break;
        case 9:  // on the pair of the one before
          reference.asset_uuid = uuid_of(i, 0xa0);
          with_asset = with_snapshot = false;
          break;
        default: break;
      }
      ASSERT_TRUE(gateway_.save_new_reference(with_asset, asset, with_snapshot, snapshot, reference));
    }
    reopen();
  }

  std::map<std::string, std::string> dump() {
    std::map<std::string, std::string> rows;
    std::unique_ptr<rocksdb::Iterator> it(gateway_.raw().NewIterator(rocksdb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) rows.emplace(it->key().ToString(), it->value().ToString());
    return rows;
  }

  ItemListing list(std::size_t byte_limit) {
    const auto fetched = db::handle(database_, fetch_all_within(byte_limit));
    if (!fetched) {
      ADD_FAILURE() << to_string(fetched.error());
      return ListingTooBig{};
    }
    return listing_from(*fetched, byte_limit);
  }

  // Every record, read without touching them.
  struct Records {
    std::vector<models::Reference> references;
    std::vector<models::Asset> assets;
    std::vector<models::Snapshot> snapshots;
  };
  Records records() {
    return {gateway_.list_references().value(), gateway_.list_assets().value(), gateway_.list_snapshots().value()};
  }
};

// Between the two bounds: too few references for their count alone to refuse
// the listing, too many bytes for the packet. Refused from the sizes alone,
// before a record is touched, with the same lower bound that building the
// items gives; at its exact size or above, listed whole as before.
TEST_P(Listing, a_listing_past_the_limit_is_refused_with_the_bound_its_items_give_and_touches_nothing) {
  constexpr std::size_t REFERENCES = 9000;
  fill(REFERENCES);
  if (HasFatalFailure()) return;
  ASSERT_LT(REFERENCES * smallest_listed_item_bytes(), PACKET_LIMIT);
  // What the listing must be at each limit: the items built from the records
  // (touches change none of them).
  const Records stored = records();
  const auto built = [&](std::size_t limit) {
    return build_items(stored.references, stored.assets, stored.snapshots, limit);
  };
  const auto whole = std::get<std::vector<proto::tessary::Item>>(built(std::numeric_limits<std::size_t>::max()));
  ASSERT_EQ(whole.size(), REFERENCES);
  const std::size_t exact = proto::encoded_len(proto::tessary::ItemList{whole});
  ASSERT_GT(exact, PACKET_LIMIT);

  // The refused ones first: a listing touches every record. Each limit lets
  // more references through than the library holds.
  const std::size_t limits[] = {
      PACKET_LIMIT / 2, PACKET_LIMIT, exact - 1, exact, exact + 1, std::numeric_limits<std::size_t>::max()};
  const auto before = dump();
  for (const std::size_t limit : limits) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    ASSERT_LE(REFERENCES, limit / smallest_listed_item_bytes());
    const auto expected = built(limit);
    const auto listing = list(limit);
    EXPECT_EQ(listing, expected);
    if (const auto* too_big = std::get_if<ListingTooBig>(&listing)) {
      EXPECT_GT(too_big->bytes, limit);
      EXPECT_LE(too_big->bytes, exact);
      EXPECT_EQ(dump(), before) << "a refused listing touches nothing";
    } else {
      EXPECT_GE(limit, exact);
      EXPECT_EQ(std::get<std::vector<proto::tessary::Item>>(listing), whole);
      // A listing touches what it lists.
      const auto assets = gateway_.list_assets().value();
      for (const auto& asset : assets) EXPECT_GT(asset.date_last_accessed, OLD);
      const auto snapshots = gateway_.list_snapshots().value();
      for (const auto& snapshot : snapshots) EXPECT_GT(snapshot.date_last_accessed, OLD);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(lookups, Listing, ::testing::Values(Lookups::Indexed, Lookups::Scanning),
                         [](const auto& info) { return info.param == Lookups::Indexed ? "indexed" : "scanning"; });

}  // namespace
}  // namespace tessary::workspace
