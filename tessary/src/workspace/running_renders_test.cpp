// The bookkeeping of renderings under way: which requests go to the
// generator, which wait with them, and which are withdrawn.
#include "tessary/workspace/running_renders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/sample_records.h"

namespace tessary::workspace {
namespace {

db::models::Uuid uuid(std::uint8_t last) { return db::testing::uuid_of(last, 0x20); }

GenerateSnapshot asked(const std::string& url, std::uint64_t created = 1) {
  return GenerateSnapshot{db::models::Asset::create(uuid(1), url, created), std::nullopt};
}

const db::SnapshotPair SNAPSHOT{uuid(1), db::models::Uuid::nil()};

// Takes the next turn and hands it over as `records`.
std::optional<RenderStart> take(RunningRenders& renders, const GenerateSnapshot& records) {
  auto turn = renders.next_turn();
  if (!turn) return std::nullopt;
  return renders.hand_over(*turn, records);
}

TEST(RunningRenders, waiting_renders_are_keys_taken_in_the_order_asked_and_asked_again_they_keep_their_place) {
  RunningRenders renders;
  for (std::uint8_t n : {3, 1, 2}) {
    renders.request(GenerateSnapshot{db::models::Asset::create(uuid(n), "/m.mov", 1), std::nullopt});
  }
  renders.request(GenerateSnapshot{db::models::Asset::create(uuid(3), "/m.mov", 2), std::nullopt});
  EXPECT_EQ(renders.waiting(), 3u);
  std::vector<db::models::Uuid> order;
  while (auto turn = renders.next_turn()) order.push_back(turn->snapshot.asset_uuid);
  EXPECT_EQ(order, (std::vector<db::models::Uuid>{uuid(3), uuid(1), uuid(2)}));
  EXPECT_EQ(renders.waiting(), 0u);
  // Still owed while their records are read.
  EXPECT_TRUE(renders.running({uuid(1), db::models::Uuid::nil()}));
}

// A workspace that opens resumes its unfinished snapshots by key alone.
TEST(RunningRenders, a_resumed_snapshot_waits_as_its_key_and_takes_no_place_beside_one_owed_already) {
  RunningRenders renders;
  renders.request(asked("/a.mov"));
  auto sent = take(renders, asked("/a.mov"));
  ASSERT_TRUE(sent);
  renders.resume(SNAPSHOT);
  renders.resume({uuid(2), db::models::Uuid::nil()});
  renders.resume({uuid(2), db::models::Uuid::nil()});
  EXPECT_EQ(renders.waiting(), 1u);
  auto turn = renders.next_turn();
  ASSERT_TRUE(turn);
  EXPECT_EQ(turn->snapshot.asset_uuid, uuid(2));
  EXPECT_FALSE(renders.next_turn());
  // The one with the child renders what was asked, without a follow-up.
  EXPECT_FALSE(sent->ticket->withdrawn);
  sent->ticket->started = true;
  ASSERT_TRUE(renders.finish(SNAPSHOT));
  EXPECT_FALSE(renders.next_turn());
}

TEST(RunningRenders, a_snapshot_is_sent_once_while_its_request_waits_and_stored_with_the_latest_asked) {
  RunningRenders renders;
  renders.request(asked("/a.mov", 1));
  auto first = take(renders, asked("/a.mov", 1));
  ASSERT_TRUE(first);
  // The same file asked again, however often: nothing more to send.
  renders.request(asked("/a.mov", 2));
  renders.request(asked("/a.mov", 3));
  EXPECT_FALSE(renders.next_turn());
  EXPECT_FALSE(first->ticket->withdrawn);

  first->ticket->started = true;
  auto ended = renders.finish(SNAPSHOT);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->rendered.asset.date_created, 3u);
  EXPECT_FALSE(renders.next_turn());
  EXPECT_FALSE(renders.running(SNAPSHOT));
}

TEST(RunningRenders, a_snapshot_asked_for_once_its_request_started_gets_one_follow_up_at_the_end_of_the_queue) {
  RunningRenders renders;
  renders.request(asked("/a.mov", 1));
  auto first = take(renders, asked("/a.mov", 1));
  ASSERT_TRUE(first);
  first->ticket->started = true;
  renders.request(asked("/a.mov", 2));
  renders.request(asked("/a.mov", 3));
  renders.request(GenerateSnapshot{db::models::Asset::create(uuid(2), "/b.mov", 1), std::nullopt});
  EXPECT_EQ(renders.waiting(), 1u);

  auto ended = renders.finish(SNAPSHOT);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->rendered.asset.date_created, 1u);
  EXPECT_TRUE(renders.running(SNAPSHOT));
  EXPECT_EQ(renders.next_turn()->snapshot.asset_uuid, uuid(2));
  auto follow_up = take(renders, asked("/a.mov", 4));
  ASSERT_TRUE(follow_up);
  EXPECT_NE(follow_up->ticket, first->ticket);
  EXPECT_EQ(follow_up->message.asset.date_created, 4u);
}

TEST(RunningRenders, a_request_for_another_file_before_the_child_took_it_is_withdrawn_and_waits_again) {
  RunningRenders renders;
  renders.request(asked("/a.mov"));
  auto first = take(renders, asked("/a.mov"));
  ASSERT_TRUE(first);
  renders.request(asked("/b.mov"));
  EXPECT_TRUE(first->ticket->withdrawn);
  auto second = take(renders, asked("/b.mov"));
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->ticket->withdrawn);
  EXPECT_EQ(second->message.asset.url, "/b.mov");
}

// Forgotten while it waits, while its records are read, once handed over, or
// once the child began it.
TEST(RunningRenders, a_removed_snapshot_is_never_handed_over_or_withdrawn_unless_begun) {
  enum class Stage { waiting, reading, handed_over, started };
  for (Stage stage : {Stage::waiting, Stage::reading, Stage::handed_over, Stage::started}) {
    SCOPED_TRACE(static_cast<int>(stage));
    RunningRenders renders;
    renders.request(asked("/a.mov"));
    std::optional<RenderTurn> turn;
    std::optional<RenderStart> start;
    if (stage != Stage::waiting) turn = renders.next_turn();
    if (stage == Stage::handed_over || stage == Stage::started) start = renders.hand_over(*turn, asked("/a.mov"));
    if (start) start->ticket->started = stage == Stage::started;
    // Asked again before the removal: a follow-up of a started one.
    renders.request(asked("/a.mov", 2));
    renders.forget(SNAPSHOT);
    EXPECT_EQ(renders.waiting(), 0u);
    EXPECT_FALSE(renders.next_turn());
    if (stage == Stage::reading) {
      EXPECT_FALSE(renders.hand_over(*turn, asked("/a.mov")));
    }
    if (start) {
      EXPECT_EQ(start->ticket->withdrawn, stage != Stage::started);
    }
    // A started one still ends, with nothing after it; any other is gone.
    EXPECT_EQ(renders.running(SNAPSHOT), stage == Stage::started);
    EXPECT_EQ(renders.finish(SNAPSHOT).has_value(), stage == Stage::started);
    EXPECT_FALSE(renders.next_turn()) << "a follow-up asked before the removal is dropped";
  }
}

// A snapshot removed and asked for again while its old place waits in the
// queue takes its new place once, not the old one as well.
TEST(RunningRenders, a_snapshot_forgotten_and_asked_again_takes_one_new_place) {
  RunningRenders renders;
  renders.request(asked("/a.mov"));
  renders.request(GenerateSnapshot{db::models::Asset::create(uuid(2), "/b.mov", 1), std::nullopt});
  renders.forget(SNAPSHOT);
  renders.request(asked("/a.mov"));
  std::vector<db::models::Uuid> order;
  while (auto turn = renders.next_turn()) order.push_back(turn->snapshot.asset_uuid);
  EXPECT_EQ(order, (std::vector<db::models::Uuid>{uuid(2), uuid(1)}));
}

}  // namespace
}  // namespace tessary::workspace
