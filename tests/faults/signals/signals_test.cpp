// The service outlives faults of its surroundings: whoever reads its standard
// error may go away, and its descriptors may run out, without ending it.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/service_client.h"
#include "testing/tessary_process.h"
#include "testing/temp_folder.h"

namespace tessary::testing {
namespace {

const std::string LISTENING = "!!!!!Started listening!!!!!";

// A show directory with its Media/Assets folder, removed with the object.
class ShowDirectory {
 public:
  ShowDirectory() { std::filesystem::create_directories(root_ / "Media/Assets"); }
  const std::string& path() const { return path_; }

 private:
  tessary::testing::TempFolder root_{"tessary-signals"};
  std::string path_ = root_.path().string();
};

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// True when `fd` has something to read at this moment.
bool readable_now(int fd) {
  pollfd probe{fd, POLLIN, 0};
  return ::poll(&probe, 1, 0) > 0;
}

TEST(signals_fault, a_reader_of_standard_error_that_has_gone_does_not_end_the_service) {
  // As with `tessary 2>&1 | head -5`: the pipe's reader is gone, and every
  // log line after that meets a broken pipe.
  TessaryProcess service;
  ASSERT_TRUE(service.wait_for_log(LISTENING)) << service.log();
  service.close_log();

  ShowDirectory show;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    ServiceClient client(service.socket_path());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.handshake());  // logged: "New connection accepted"
    ASSERT_TRUE(client.start(show.path()));
    EXPECT_EQ(client.ping(round), round);
  }
  EXPECT_TRUE(alive(service.pid()));

  service.send_signal(SIGTERM);
  EXPECT_EQ(service.wait_exit(), 0);
}

TEST(signals_fault, with_descriptors_used_up_a_client_waits_and_is_served_once_some_are_freed) {
  TessaryProcess service({.open_file_limit = 64});
  ASSERT_TRUE(service.wait_for_log(LISTENING)) << service.log();

  // One client leaves before its handshake while descriptors are still free.
  // Built with UBSan, the service checks the dynamic type of each polymorphic
  // object whose member it calls; the first check of a type reads its vtable
  // through a pipe, which takes two descriptors, and with none free the check
  // fails and ends the process with status 1. Checked types are remembered:
  // this leaving takes the service once through what it does again for the
  // silent clients' leaving below, when not one descriptor is free.
  {
    ServiceClient leaving(service.socket_path());
    ASSERT_TRUE(leaving.connected());
  }
  ASSERT_TRUE(service.wait_for_log(
      "Error exchanging versions on connection initialization: Version error: IO error: End of file"))
      << service.log();

  // Clients that never send their handshake hold one descriptor each in the
  // service, until accepting fails for lack of descriptors.
  std::vector<std::unique_ptr<ServiceClient>> silent;
  for (int i = 0; i < 100; ++i) {
    silent.push_back(std::make_unique<ServiceClient>(service.socket_path()));
    ASSERT_TRUE(silent.back()->connected()) << i;
  }
  const std::string exhausted =
      "tessary::server: ERROR - Server cannot accept a client for now: Too many open files. "
      "Retrying every 100 ms.";
  ASSERT_TRUE(service.wait_for_log(exhausted)) << service.log();

  // One more client is held in the listen queue: while every descriptor is
  // taken, its handshake gets no answer.
  ServiceClient waiting(service.socket_path());
  ASSERT_TRUE(waiting.connected());
  const std::uint8_t hello[8] = {'t', 'q', 'v', 'e', 'r', 1, 0, 0};
  ASSERT_EQ(::send(waiting.fd(), hello, sizeof hello, MSG_NOSIGNAL), 8);
  EXPECT_FALSE(readable_now(waiting.fd()));
  EXPECT_TRUE(alive(service.pid()));

  // The silent clients leave; their exchanges end and free the descriptors.
  silent.clear();
  std::uint8_t answer[8] = {};
  ASSERT_EQ(::recv(waiting.fd(), answer, sizeof answer, MSG_WAITALL), 8) << service.log();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), 5), "tqvac");
  ASSERT_TRUE(service.wait_for_log("tessary::server: INFO - Server accepts clients again")) << service.log();

  ShowDirectory show;
  ASSERT_TRUE(waiting.start(show.path())) << service.log();
  EXPECT_EQ(waiting.ping(7), 7);
  EXPECT_EQ(count_of(service.log(), "Server cannot accept a client for now"), 1u) << "one line per episode";
  EXPECT_EQ(service.output(), "") << "the server never stopped";

  service.send_signal(SIGTERM);
  EXPECT_EQ(service.wait_exit(), 0);
  EXPECT_TRUE(service.log().ends_with("tessary: INFO - Tessary is finished\n")) << service.log();
}

TEST(signals_fault, start_up_raises_the_soft_descriptor_limit_to_the_hard_one) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max <= 64) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  TessaryProcess service({.open_file_soft_limit = 64});
  ASSERT_TRUE(service.wait_for_log(LISTENING)) << service.log();
  // "Max open files            <soft>               <hard>               files"
  std::ifstream limits("/proc/" + std::to_string(service.pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && !line.starts_with("Max open files")) {
  }
  std::istringstream fields(line.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  const std::string expected = own.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(own.rlim_max);
  EXPECT_EQ(hard, expected) << line;
  EXPECT_EQ(soft, hard) << line;
}

}  // namespace
}  // namespace tessary::testing
