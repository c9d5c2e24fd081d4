// A full disk under the media database, on a small tmpfs mounted in a mount
// namespace of the test's own: a write that fails is answered with its
// storage error, later writes fail the same way instead of ending the
// process, reads go on, and once there is room again writes succeed without
// a restart and every acknowledged record is still there. First on the
// database alone, then on the real tessary and pictory.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tessary/db/database.h"
#include "tessary/db/handlers.h"
#include "small_disk.h"
#include "testing/media.h"
#include "testing/sample_records.h"
#include "testing/service_client.h"
#include "testing/temp_folder.h"
#include "testing/tessary_process.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using db::testing::uuid_of;
using db::testing::uuid_text_of;

// Smaller than the room RocksDB reserves ahead of its log (a little more than
// a memtable): on a disk that holds that reservation, the log goes on taking
// writes into it after the disk is full, and the first refusal comes
// thousands of writes later, once a memtable cannot be flushed.
constexpr std::size_t DISK_BYTES = 2 << 20;
constexpr int MAX_WRITES_UNTIL_FULL = 200;
const std::string NO_SPACE = "No space left on device";

#define SKIP_WITHOUT_A_SMALL_DISK(disk)                                                                         \
  if ((disk).failure()) {                                                                                       \
    GTEST_SKIP() << "full-disk test skipped: mounting a small tmpfs is not allowed here (" << *(disk).failure() \
                 << "); it needs root (CAP_SYS_ADMIN) and unshare(CLONE_NEWNS)";                                \
  }

// Where the media files live: off the small disk, so that filling it is all
// the test's doing.
class MediaFolder {
 public:
  // A small real JPEG; further names are links to it.
  Made make_picture() { return make_jpeg(root() / "picture.jpg"); }
  std::string picture(int n) {
    const fs::path path = root() / ("picture-" + std::to_string(n) + ".jpg");
    std::error_code ignored;
    fs::create_hard_link(root() / "picture.jpg", path, ignored);
    return path.string();
  }
  const fs::path& root() const { return folder_.path(); }

 private:
  TempFolder folder_{"full-disk-media"};
};

// Adds references 1, 2, … to pictures of `media` through `client`, keeping the
// uuids of those the service acknowledged.
class Additions {
 public:
  Additions(ServiceClient& client, MediaFolder& media) : client_(client), media_(media) {}

  std::optional<proto::tessary::ReplyEnvelope> add() {
    ++next_;
    auto reply = client_.call(proto::tessary::AddMediaReference{uuid_text_of(next_), media_.picture(next_)});
    if (reply && is_success(*reply)) acknowledged_.push_back(uuid_text_of(next_));
    return reply;
  }
  const std::vector<std::string>& acknowledged() const { return acknowledged_; }

 private:
  ServiceClient& client_;
  MediaFolder& media_;
  int next_ = 0;
  std::vector<std::string> acknowledged_;
};

// The service's child, the renderer: the one pid its threads list as children.
std::optional<pid_t> renderer_of(pid_t service) {
  const fs::path tasks = fs::path("/proc") / std::to_string(service) / "task";
  std::error_code unreadable;
  for (const auto& task : fs::directory_iterator(tasks, unreadable)) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    if (children >> child) return child;
  }
  return std::nullopt;
}

// The renderer stopped by SIGSTOP while it lives: requests written to it wait
// unread in its pipe until it goes on.
class StoppedRenderer {
 public:
  explicit StoppedRenderer(pid_t pid) : pid_(pid) { stopped_ = ::kill(pid_, SIGSTOP) == 0; }
  ~StoppedRenderer() { go_on(); }
  StoppedRenderer(const StoppedRenderer&) = delete;
  StoppedRenderer& operator=(const StoppedRenderer&) = delete;
  bool stopped() const { return stopped_; }
  void go_on() {
    if (stopped_) ::kill(pid_, SIGCONT);
    stopped_ = false;
  }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

TEST(full_disk, the_database_refuses_writes_until_there_is_room_and_loses_nothing_acknowledged) {
  SmallDisk disk(DISK_BYTES);
  SKIP_WITHOUT_A_SMALL_DISK(disk);
  auto opened = db::open_database(disk.root() / "Database");
  ASSERT_TRUE(opened) << db::to_string(opened.error());
  db::Database database(std::move(*opened));
  std::vector<db::models::Uuid> acknowledged;
  int next = 0;
  const auto add = [&] {
    ++next;
    auto added = db::handle(database, db::AddReference{"/media/clip-" + std::to_string(next) + ".mp4", uuid_of(next)});
    if (added) acknowledged.push_back(uuid_of(next));
    return added;
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(add());

  ASSERT_GT(disk.fill(), 0u);
  std::string first_error;
  for (int i = 0; i < MAX_WRITES_UNTIL_FULL && first_error.empty(); ++i) {
    if (auto added = add(); !added) first_error = db::to_string(added.error());
  }
  EXPECT_TRUE(first_error.starts_with("Database error Error { message: \"IO error: ")) << first_error;
  EXPECT_NE(first_error.find(NO_SPACE), std::string::npos) << first_error;

  // Another write on the full disk fails the same way, and reads go on.
  const auto again = add();
  ASSERT_FALSE(again);
  EXPECT_NE(db::to_string(again.error()).find(NO_SPACE), std::string::npos);
  const auto found = db::handle(database, db::FindAssetByUrl{"/media/clip-1.mp4"});
  ASSERT_TRUE(found && *found);
  const auto listed = db::handle(database, db::FetchAll{});
  ASSERT_TRUE(listed) << db::to_string(listed.error());
  EXPECT_EQ(listed->references.size(), acknowledged.size());

  disk.free();
  ASSERT_TRUE(add()) << "a write once there is room again";
  const auto references = db::handle(database, db::FetchAll{}).value().references;
  std::set<db::models::Uuid> stored;
  for (const auto& reference : references) stored.insert(reference.key);
  EXPECT_EQ(stored, std::set<db::models::Uuid>(acknowledged.begin(), acknowledged.end()));
  // The index still agrees with the rows.
  ASSERT_NE(database.index(), nullptr);
  db::LibraryIndex fresh;
  ASSERT_TRUE(database.gateway().report_all(fresh).value_or(false));
  EXPECT_EQ(database.index()->contents(), fresh.contents());
}

TEST(full_disk, the_service_answers_the_failures_and_writes_again_once_there_is_room) {
  SmallDisk disk(DISK_BYTES);
  SKIP_WITHOUT_A_SMALL_DISK(disk);
  MediaFolder media;
  const auto picture = media.make_picture();
  ASSERT_TRUE(picture) << picture.error();
  const fs::path show = disk.root() / "show";
  fs::create_directories(show / "Media" / "Assets");

  auto service = std::make_unique<TessaryProcess>();
  ASSERT_TRUE(service->wait_for_log("!!!!!Started listening!!!!!")) << service->log();
  // For a failure message: how the service ended, and all it logged.
  const auto ended = [&] {
    const int status = service->wait_exit(std::chrono::seconds(5));
    return "; exit status " + std::to_string(status) + "\n" + service->log();
  };
  ServiceClient client(service->socket_path());
  ASSERT_TRUE(client.handshake());
  const auto started = client.call(proto::tessary::Start{std::nullopt, show.string()});
  ASSERT_TRUE(started && is_success(*started)) << (started ? error_text(*started) : "no reply");

  Additions additions(client, media);
  const auto add = [&] { return additions.add(); };
  const auto& acknowledged = additions.acknowledged();

  const auto first = add();
  ASSERT_TRUE(first && is_success(*first)) << (first ? error_text(*first) : "no reply");
  const auto rendered = client.settled_item(uuid_text_of(1));
  ASSERT_TRUE(rendered && std::holds_alternative<proto::tessary::MediaDetails>(rendered->state));

  ASSERT_GT(disk.fill(), 0u);
  std::string first_error;
  for (int i = 0; i < MAX_WRITES_UNTIL_FULL && first_error.empty(); ++i) {
    const auto reply = add();
    ASSERT_TRUE(reply) << "no reply on a full disk" << ended();
    first_error = error_text(*reply);
  }
  EXPECT_TRUE(first_error.starts_with("Workspace error: Database error: Database error Error { message: \"IO error: "))
      << first_error;
  EXPECT_NE(first_error.find(NO_SPACE), std::string::npos) << first_error;

  // The write after a failed one used to end the process.
  const auto again = add();
  ASSERT_TRUE(again) << "no reply after a failed write" << ended();
  EXPECT_NE(error_text(*again).find(NO_SPACE), std::string::npos) << error_text(*again);
  const auto ping = client.call(proto::tessary::Ping{7});
  ASSERT_TRUE(ping && is_success(*ping));

  disk.free();
  const auto after = add();
  ASSERT_TRUE(after && is_success(*after)) << (after ? error_text(*after) : "no reply") << '\n' << service->log();
  // The service's own storing of a finished render works again too.
  const auto stored = client.settled_item(acknowledged.back());
  ASSERT_TRUE(stored) << service->log();
  EXPECT_TRUE(std::holds_alternative<proto::tessary::MediaDetails>(stored->state));

  const auto listed_uuids = [&] {
    std::set<std::string> uuids;
    ServiceClient lister(service->socket_path());
    if (!lister.handshake()) return uuids;
    const auto listed = lister.call(proto::tessary::Start{std::nullopt, show.string()});
    if (!listed || !is_success(*listed)) return uuids;
    const auto& body = std::get<proto::tessary::ResponseBody>(listed->result);
    if (const auto* start = std::get_if<proto::tessary::ResponseBody::Start>(&body.reply)) {
      for (const auto& item : start->value.items) uuids.insert(item.uuid);
    }
    return uuids;
  };
  const std::set<std::string> expected(acknowledged.begin(), acknowledged.end());
  EXPECT_EQ(listed_uuids(), expected);
  EXPECT_TRUE(service->wait_for_log(NO_SPACE)) << service->log();

  // And on disk: a new service finds every acknowledged reference.
  service->interrupt();
  EXPECT_EQ(service->wait_exit(), 0) << service->log();
  EXPECT_EQ(service->log().find("Assertion"), std::string::npos) << service->log();
  service = std::make_unique<TessaryProcess>();
  ASSERT_TRUE(service->wait_for_log("!!!!!Started listening!!!!!")) << service->log();
  EXPECT_EQ(listed_uuids(), expected);
}

TEST(full_disk, a_render_whose_outcome_could_not_be_stored_is_rendered_again_once_there_is_room) {
  SmallDisk disk(DISK_BYTES);
  SKIP_WITHOUT_A_SMALL_DISK(disk);
  MediaFolder media;
  const auto picture = media.make_picture();
  ASSERT_TRUE(picture) << picture.error();
  const fs::path show = disk.root() / "show";
  fs::create_directories(show / "Media" / "Assets");

  TessaryProcess service;
  ASSERT_TRUE(service.wait_for_log("!!!!!Started listening!!!!!")) << service.log();
  ServiceClient client(service.socket_path());
  ASSERT_TRUE(client.handshake());
  // A notification that never comes fails the test instead of hanging it.
  const timeval deadline{60, 0};
  ASSERT_EQ(::setsockopt(client.fd(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline), 0);
  ASSERT_TRUE(client.start(show.string()));
  Additions additions(client, media);
  const auto add = [&] { return additions.add(); };
  const auto& acknowledged = additions.acknowledged();
  const auto first = add();
  ASSERT_TRUE(first && is_success(*first)) << (first ? error_text(*first) : "no reply");
  const auto rendered = client.settled_item(acknowledged.front());
  ASSERT_TRUE(rendered && std::holds_alternative<proto::tessary::MediaDetails>(rendered->state)) << service.log();

  // The second reference is acknowledged while there is room; its rendering
  // waits in the stopped renderer's pipe until the disk is full and the
  // database refuses writes. Then the JPEG cannot be written, and the failed
  // attempt cannot be stored either.
  const auto renderer = renderer_of(service.pid());
  ASSERT_TRUE(renderer) << "the service has no renderer child";
  StoppedRenderer stopped(*renderer);
  ASSERT_TRUE(stopped.stopped());
  const auto second = add();
  ASSERT_TRUE(second && is_success(*second)) << (second ? error_text(*second) : "no reply");
  ASSERT_GT(disk.fill(), 0u);
  bool refused = false;
  for (int i = 0; i < MAX_WRITES_UNTIL_FULL && !refused; ++i) {
    const auto reply = add();
    ASSERT_TRUE(reply) << "no reply on a full disk\n" << service.log();
    refused = !is_success(*reply);
  }
  ASSERT_TRUE(refused) << "the database never refused a write";
  stopped.go_on();
  ASSERT_TRUE(service.wait_for_log("Generator failed with an error")) << service.log();
  // The failed attempt's storing (a refused request logs other words).
  ASSERT_TRUE(service.wait_for_log("Database error: Database error: Database error Error")) << service.log();

  disk.free();
  // Every acknowledged reference ends rendered, without a restart; those
  // added on the nearly full disk too.
  for (const auto& uuid : acknowledged) {
    const auto settled = client.settled_item(uuid);
    ASSERT_TRUE(settled) << uuid << '\n' << service.log();
    EXPECT_TRUE(std::holds_alternative<proto::tessary::MediaDetails>(settled->state)) << uuid << '\n' << service.log();
  }
  const auto ping = client.call(proto::tessary::Ping{9});
  EXPECT_TRUE(ping && is_success(*ping));
  service.interrupt();
  EXPECT_EQ(service.wait_exit(), 0) << service.log();
}

}  // namespace
}  // namespace tessary::testing
