// The database across processes: a writer killed with SIGKILL in the middle of
// a stream of reference additions leaves only whole additions behind, and a
// database held by another process cannot be opened beside it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tessary/db/gateway.h"
#include "testing/database.h"

namespace tessary::db {
namespace {

// A running db_crash_child with its standard streams on pipes.
class Child {
 public:
  Child(const char* mode, const std::filesystem::path& database) {
    int out[2];
    int in[2];
    if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(in[0], STDIN_FILENO);
      close(out[0]);
      close(out[1]);
      close(in[0]);
      close(in[1]);
      execl(DB_CRASH_CHILD, DB_CRASH_CHILD, mode, database.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    output_ = fdopen(out[0], "r");
    input_ = in[1];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
    if (output_ != nullptr) fclose(output_);
    if (input_ >= 0) close(input_);
  }

  // The next line the child printed, or none at its end.
  std::optional<std::string> read_line() {
    char* line = nullptr;
    std::size_t capacity = 0;
    const ssize_t length = getline(&line, &capacity, output_);
    std::optional<std::string> text;
    if (length > 0) text.emplace(line, static_cast<std::size_t>(length) - 1);
    free(line);
    return text;
  }

  void close_input() {
    close(input_);
    input_ = -1;
  }

  void kill_now() { kill(pid_, SIGKILL); }

  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  int input_ = -1;
};

// Every reference has its asset and default snapshot, and every asset and
// snapshot belongs to a reference: no addition is half written.
// `in_flight` is how many writers were killed so far: each may have written
// one addition whose line it never got out.
void expect_whole_additions(Gateway& gateway, const std::set<std::string>& acknowledged, std::size_t in_flight) {
  const auto references = gateway.list_references();
  const auto assets = gateway.list_assets();
  const auto snapshots = gateway.list_snapshots();
  ASSERT_TRUE(references && assets && snapshots);

  std::set<std::string> stored;
  UuidSet referenced_assets;
  for (const auto& reference : *references) {
    stored.insert(models::to_string(reference.key));
    referenced_assets.insert(reference.asset_uuid);
    EXPECT_TRUE(gateway.get_asset(reference.asset_uuid).value()) << models::to_string(reference.key);
    EXPECT_TRUE(gateway.get_snapshot(reference.asset_uuid, models::Uuid::nil()).value())
        << models::to_string(reference.key);
  }
  for (const auto& uuid : acknowledged) EXPECT_TRUE(stored.contains(uuid)) << uuid;
  // At most the one addition in flight at each kill was written without its line.
  EXPECT_LE(stored.size(), acknowledged.size() + in_flight);
  EXPECT_EQ(assets->size(), references->size());
  EXPECT_EQ(snapshots->size(), references->size());
  for (const auto& asset : *assets) EXPECT_TRUE(referenced_assets.contains(asset.key));
}

TEST(database_crash, a_writer_killed_mid_stream_leaves_only_whole_additions) {
  testing::TempFolder dir;
  const auto database = dir.path() / "Database";
  std::set<std::string> acknowledged;
  std::size_t kills = 0;
  // Each round resumes on what the killed one left, at a different point.
  for (const std::size_t batch : {150u, 37u, 400u}) {
    {
      Child child("add", database);
      for (std::size_t i = 0; i < batch; ++i) {
        const auto line = child.read_line();
        ASSERT_TRUE(line) << "the writer ended early";
        acknowledged.insert(*line);
      }
      child.kill_now();
      ++kills;
      // Lines already in the pipe were written before the kill.
      while (const auto line = child.read_line()) acknowledged.insert(*line);
      const int status = child.wait();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    auto gateway = open_database(database);
    ASSERT_TRUE(gateway) << to_string(gateway.error());
    expect_whole_additions(*gateway, acknowledged, kills);
  }
}

TEST(database_crash, a_database_held_by_another_process_fails_to_open_until_released) {
  testing::TempFolder dir;
  const auto database = dir.path() / "Database";
  Child holder("hold", database);
  ASSERT_EQ(holder.read_line(), "ready");

  const auto refused = open_database(database);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<DatabaseError::Storage>(refused.error().value));
  const std::string text = to_string(refused.error());
  EXPECT_TRUE(text.starts_with("Database error Error { message: \"")) << text;
  EXPECT_NE(text.find("lock"), std::string::npos) << text;

  holder.close_input();
  ASSERT_TRUE(WIFEXITED(holder.wait()));
  EXPECT_TRUE(open_database(database));
}

}  // namespace
}  // namespace tessary::db
