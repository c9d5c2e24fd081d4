// A show directory whose "Media" is a link to, or a bind mount of, another
// show's "Media" reaches the same database folder. While the first show's
// library is open the second is refused with the very error RocksDB gives
// when another process holds the database (taken here by a Python peer that
// locks the folder's LOCK file as RocksDB does), and every addition that was
// answered is stored.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "small_disk.h"
#include "testing/sample_records.h"
#include "testing/service_client.h"
#include "testing/temp_folder.h"
#include "testing/tessary_process.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using db::testing::uuid_text_of;

// Two ways for the second show's Media to reach the first show's folder; the test runs once for
// each.
enum class SecondPath { LinkedMedia, BindMountedMedia };

// A Python process holding the POSIX record lock RocksDB takes on a
// database's LOCK file, until it is released.
class LockHolder {
 public:
  // Forks python3, which opens the file, takes an exclusive non-blocking lockf, prints a line and
  // then blocks reading its stdin. The constructor waits for that line.
  explicit LockHolder(const fs::path& lock_file) {
    int to_child[2], from_child[2];
    // On failure pid_ stays -1 and locked_ stays false.
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::close(to_child[1]);
      ::close(from_child[0]);
      // With LOCK_NB, a lock that is already held raises at once, so "locked" is never printed and
      // the child exits.
      const std::string script =
          "import fcntl, os, sys\n"
          "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o644)\n"
          "fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
          "print('locked', flush=True)\n"
          "sys.stdin.read()\n";
      ::execlp("python3", "python3", "-c", script.c_str(), lock_file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // Closing this end gives the child end of file on stdin, which ends the script and drops its
    // lock.
    input_ = to_child[1];
    // The child's line arrives once the lock is held; end of file when it fails.
    std::string line;
    char byte = 0;
    for (;;) {
      // Reads one byte at a time so that nothing past the first line is consumed.
      const ssize_t got = ::read(from_child[0], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      // End of file, meaning the child failed or exited, leaves a partial line, so locked_ stays
      // false.
      if (got <= 0 || byte == '\n') break;
      line += byte;
    }
    locked_ = line == "locked";
    ::close(from_child[0]);
  }
  ~LockHolder() { release(); }
  bool locked() const { return locked_; }
  // The input is closed before waitpid, or the wait would hang on a child still reading its stdin.
  void release() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    // Reaping the child ensures the record lock, which ends with its process, is gone before the
    // caller goes on.
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool locked_ = false;
};

class OneLibrary : public ::testing::TestWithParam<SecondPath> {
 protected:
  // Gives show-a a Media/Assets folder and gives show-b a Media that reaches show-a's Media.
  void SetUp() override {
    fs::create_directories(first_ / "Media" / "Assets");
    fs::create_directories(second_);
    if (GetParam() == SecondPath::LinkedMedia) {
      fs::create_directory_symlink(first_ / "Media", second_ / "Media");
      return;
    }
    // A bind mount needs the mount namespace entered at start-up; mount_refusal holds the reason
    // when it was not.
    if (mount_refusal()) {
      GTEST_SKIP() << "bind mount skipped: mounting is not allowed here (" << *mount_refusal()
                   << "); it needs root (CAP_SYS_ADMIN) and unshare(CLONE_NEWNS)";
    }
    fs::create_directories(second_ / "Media");
    if (::mount((first_ / "Media").c_str(), (second_ / "Media").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      GTEST_SKIP() << "bind mount skipped: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    // MNT_DETACH unmounts even a busy mount. TearDown runs before folder_ is destroyed, so the
    // mount point can then be removed.
    if (mounted_) ::umount2((second_ / "Media").c_str(), MNT_DETACH);
  }

  // The reply to Start: its items' uuids, or its error text.
  struct Started {
    std::optional<std::set<std::string>> uuids;
    std::string error;
  };
  // Uses a fresh connection for each call, closed on return.
  Started start(TessaryProcess& service, const fs::path& show) {
    ServiceClient client(service.socket_path());
    EXPECT_TRUE(client.handshake());
    auto reply = client.call(proto::tessary::Start{std::nullopt, show.string()});
    if (!reply) return {std::nullopt, "no reply"};
    if (const auto* error = std::get_if<proto::tessary::ErrorReply>(&reply->result))
      return {std::nullopt, error->message};
    // Any reply that is not an error is taken to hold a Start reply; std::get throws otherwise.
    const auto& body = std::get<proto::tessary::ResponseBody>(reply->result);
    std::set<std::string> uuids;
    for (const auto& item : std::get<proto::tessary::ResponseBody::Start>(body.reply).value.items)
      uuids.insert(item.uuid);
    return {uuids, ""};
  }

  TempFolder folder_;
  // These depend on folder_, which is declared and so initialised first.
  const fs::path first_ = folder_.path() / "show-a";
  const fs::path second_ = folder_.path() / "show-b";
  bool mounted_ = false;
};

bool added(ServiceClient& client, const std::string& uuid, const fs::path& file) {
  auto reply = client.call(proto::tessary::AddMediaReference{uuid, file.string()});
  return reply && !std::holds_alternative<proto::tessary::ErrorReply>(reply->result);
}

TEST_P(OneLibrary, a_second_path_to_an_open_library_is_refused_as_another_process_and_nothing_answered_is_lost) {
  const fs::path file = first_ / "Media" / "Assets" / "clip.mp4";
  std::string held_by_another_process;
  {
    // The first service lives in a block so it has exited before a second one opens the same data.
    auto service = std::make_unique<TessaryProcess>();
    ASSERT_TRUE(service->wait_for_log("Server running at")) << service->log();
    // The Database folder is made beforehand so that the peer's LOCK lies where the library's
    // database keeps it.
    fs::create_directories(first_ / "Media" / "Database");
    {
      // While the peer holds LOCK, a start through the second path records the error that a
      // foreign process's lock produces. The block releases the lock before the first show opens.
      LockHolder other_process(first_ / "Media" / "Database" / "LOCK");
      ASSERT_TRUE(other_process.locked());
      held_by_another_process = start(*service, second_).error;
      ASSERT_NE(held_by_another_process, "");
    }

    ServiceClient first(service->socket_path());
    ASSERT_TRUE(first.handshake());
    ASSERT_TRUE(first.start(first_.string()));
    ASSERT_TRUE(added(first, uuid_text_of(1), file));
    const Started refused = start(*service, second_);
    EXPECT_FALSE(refused.uuids);
    // The same text as for the foreign process, naming the LOCK under the second path, ties the
    // refusal to the shared folder's lock.
    EXPECT_EQ(refused.error, held_by_another_process);
    EXPECT_NE(refused.error.find((second_ / "Media" / "Database" / "LOCK").string()), std::string::npos)
        << refused.error;
    // The open library still accepts additions after the refused start.
    ASSERT_TRUE(added(first, uuid_text_of(2), file));

    // A clean exit is required before checking that both answered additions were stored.
    service->interrupt();
    ASSERT_EQ(service->wait_exit(), 0) << service->log();
  }
  // A fresh service reopens the library through the second path, which no process now holds.
  TessaryProcess service;
  ASSERT_TRUE(service.wait_for_log("Server running at")) << service.log();
  const Started through_second = start(service, second_);
  ASSERT_TRUE(through_second.uuids) << through_second.error;
  EXPECT_EQ(*through_second.uuids, (std::set<std::string>{uuid_text_of(1), uuid_text_of(2)}));
}

INSTANTIATE_TEST_SUITE_P(second_paths, OneLibrary,
                         ::testing::Values(SecondPath::LinkedMedia, SecondPath::BindMountedMedia),
                         [](const auto& info) {
  // Gives each instance a readable name after its parameter.
  return info.param == SecondPath::LinkedMedia ? "linked_media" : "bind_mounted_media";
});

}  // namespace
}  // namespace tessary::testing
