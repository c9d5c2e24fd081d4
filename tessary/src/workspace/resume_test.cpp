// A workspace that opens requests again the renderings its show directory
// was left with: a service that died mid-render, or stopped before a retry,
// loses no snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tessary/db/handlers.h"
#include "snapshots.h"
#include "test_harness.h"

namespace tessary::workspace {
namespace {

using namespace testing;
using db::models::SnapshotState;
using db::models::Uuid;

class resumed_snapshots : public ChildRequestLog, public Harness {
 protected:
  resumed_snapshots() : Harness(TEST_CHILD) {}

  // A later request to the generator passes anything still queued there.
  void pass_the_queue() {
    auto generator = system_.service<generator::GeneratorActor>();
    generator::Generate marker{"marker", "marker.jpg", std::nullopt};
    ASSERT_TRUE(await(generator.send(std::move(marker))));
  }
};

// Records as a service leaves them when it dies: the library is staged
// straight through the database's handlers, without any workspace running.
struct Staged {
  // (asset key, transformation key) to the media path, for each snapshot that
  // is to be rendered again.
  std::map<std::pair<std::string, std::string>, std::string> due;
};

Staged stage(const fs::path& database) {
  Staged staged;
  auto opened = db::open_database(database);
  EXPECT_TRUE(opened);
  db::Database library(std::move(*opened));
  db::Gateway* gateway = &library.gateway();
  const auto nil = db::models::to_string(Uuid::nil());
  auto add = [&](const std::string& url, std::uint8_t id) {
    auto added = db::handle(library, db::AddReference{url, uuid(id)});
    EXPECT_TRUE(added);
    return added->asset;
  };
  auto fail = [&](const db::models::Asset& asset, int times) {
    for (int i = 0; i < times; ++i) {
      EXPECT_TRUE(db::handle(library, db::SaveGenerationResult{asset, std::nullopt, std::nullopt}));
    }
  };

  const auto scheduled = add("scheduled", 1);
  staged.due[{db::models::to_string(scheduled.key), nil}] = "scheduled";
  const auto failed_twice = add("failed-twice", 2);
  fail(failed_twice, 2);
  staged.due[{db::models::to_string(failed_twice.key), nil}] = "failed-twice";
  fail(add("failed-four-times", 3), 4);
  const auto finished = add("finished", 4);
  EXPECT_TRUE(db::handle(library, db::SaveGenerationResult{finished, "/done.jpg", std::nullopt}));

  // A snapshot under a stored transformation, one under a transformation that
  // is not stored, and one whose asset is gone.
  const auto transformed = add("transformed", 5);  // with its default snapshot
  staged.due[{db::models::to_string(transformed.key), nil}] = "transformed";
  db::models::Transformation transformation;
  transformation.key = uuid(50);
  transformation.width = 32;
  EXPECT_TRUE(gateway->put_transformation(transformation));
  const auto now = db::models::timestamp_now();
  EXPECT_TRUE(gateway->put_snapshot(db::models::Snapshot::create(transformed.key, uuid(50), now)));
  staged.due[{db::models::to_string(transformed.key), db::models::to_string(uuid(50))}] = "transformed";
  EXPECT_TRUE(gateway->put_snapshot(db::models::Snapshot::create(transformed.key, uuid(51), now)));
  EXPECT_TRUE(gateway->put_snapshot(db::models::Snapshot::create(uuid(99), Uuid::nil(), now)));
  return staged;
}

TEST_F(resumed_snapshots, an_opened_workspace_requests_its_unfinished_snapshots_again_in_key_order) {
  const Staged staged = stage(show_ / "Media" / "Database");
  std::vector<std::string> expected;
  for (const auto& [key, url] : staged.due) expected.push_back(url);  // the map is in key order

  auto workspace = open_subscribed();
  ASSERT_TRUE(run_until([&] { return inputs().size() >= expected.size(); }));
  pass_the_queue();
  expected.push_back("marker");
  EXPECT_EQ(inputs(), expected);

  // Their references are told of the outcome as after any rendering.
  ASSERT_TRUE(received_at_least(2));
  std::map<std::string, bool> rendered;
  for (const auto& item : list(workspace)) rendered[item.uuid] = media(item) != nullptr;
  EXPECT_TRUE(rendered[db::models::to_string(uuid(1))]);
  EXPECT_TRUE(rendered[db::models::to_string(uuid(2))]);
  EXPECT_FALSE(rendered[db::models::to_string(uuid(3))]) << "four failures are final";
  EXPECT_TRUE(rendered[db::models::to_string(uuid(4))]);
}

// Nothing is left to do once every snapshot has its outcome: opening the
// workspace again renders nothing.
TEST_F(resumed_snapshots, a_workspace_whose_snapshots_all_ended_requests_nothing_when_opened_again) {
  std::optional<actor::Address<Workspace>> workspace = open_subscribed();
  ASSERT_TRUE(add(*workspace, "clip", uuid(1)));
  ASSERT_TRUE(received_at_least(1));
  const auto weak = workspace->downgrade();
  workspace.reset();
  ASSERT_TRUE(run_until([&] { return !weak.alive(); }));

  workspace = open_subscribed();
  pass_the_queue();
  EXPECT_EQ(inputs(), (std::vector<std::string>{"clip", "marker"}));
  EXPECT_EQ(received_.size(), 1u);
}

}  // namespace
}  // namespace tessary::workspace
