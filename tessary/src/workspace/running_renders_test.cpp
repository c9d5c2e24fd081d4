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

TEST(RunningRenders, a_snapshot_is_sent_once_while_its_request_waits_and_stored_with_the_latest_asked) {
  RunningRenders renders;
  auto first = renders.request(asked("/a.mov", 1));
  ASSERT_TRUE(first);
  // The same file asked again, however often: nothing more to send.
  EXPECT_FALSE(renders.request(asked("/a.mov", 2)));
  EXPECT_FALSE(renders.request(asked("/a.mov", 3)));
  EXPECT_FALSE(first->ticket->withdrawn);

  first->ticket->started = true;
  auto ended = renders.finish(first->message.asset, std::nullopt);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->rendered.asset.date_created, 3u);
  EXPECT_FALSE(ended->next);
  EXPECT_FALSE(renders.running(first->message.asset, std::nullopt));
}

TEST(RunningRenders, a_snapshot_asked_for_once_its_request_started_gets_one_follow_up_with_the_latest) {
  RunningRenders renders;
  auto first = renders.request(asked("/a.mov", 1));
  ASSERT_TRUE(first);
  first->ticket->started = true;
  EXPECT_FALSE(renders.request(asked("/a.mov", 2)));
  EXPECT_FALSE(renders.request(asked("/a.mov", 3)));

  auto ended = renders.finish(first->message.asset, std::nullopt);
  ASSERT_TRUE(ended && ended->next);
  EXPECT_EQ(ended->rendered.asset.date_created, 1u);
  EXPECT_EQ(ended->next->message.asset.date_created, 3u);
  EXPECT_NE(ended->next->ticket, first->ticket);
  EXPECT_TRUE(renders.running(first->message.asset, std::nullopt));
}

TEST(RunningRenders, a_waiting_request_for_another_file_is_withdrawn_and_replaced) {
  RunningRenders renders;
  auto first = renders.request(asked("/a.mov"));
  ASSERT_TRUE(first);
  auto second = renders.request(asked("/b.mov"));
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->ticket->withdrawn);
  EXPECT_FALSE(second->ticket->withdrawn);
  EXPECT_EQ(second->message.asset.url, "/b.mov");
}

TEST(RunningRenders, a_removed_snapshot_withdraws_its_waiting_request_or_drops_the_follow_up_of_a_started_one) {
  struct Case {
    const char* name;
    bool started;
  };
  for (const Case& c : {Case{"waiting", false}, Case{"started", true}}) {
    SCOPED_TRACE(c.name);
    RunningRenders renders;
    auto first = renders.request(asked("/a.mov"));
    ASSERT_TRUE(first);
    first->ticket->started = c.started;
    EXPECT_FALSE(renders.request(asked("/a.mov", 2)));
    renders.forget({uuid(1), db::models::Uuid::nil()});
    EXPECT_EQ(first->ticket->withdrawn, !c.started);
    // A started one still ends, with nothing after it; a waiting one is gone.
    EXPECT_EQ(renders.running(first->message.asset, std::nullopt), c.started);
    auto ended = renders.finish(first->message.asset, std::nullopt);
    EXPECT_EQ(ended.has_value(), c.started);
    if (ended) {
      EXPECT_FALSE(ended->next);
    }
  }
}

}  // namespace
}  // namespace tessary::workspace
