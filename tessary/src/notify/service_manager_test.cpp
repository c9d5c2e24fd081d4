/*
 * Checks the notifications against a datagram socket bound in a temporary folder, with
 * NOTIFY_SOCKET pointed at it by an object that restores the previous value on destruction. Each
 * case builds the socket before the variable, so the variable is restored first and the socket
 * closed after.
 */
#include "tessary/notify/service_manager.h"

#include "testing/temp_folder.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace tessary::notify {
namespace {

// NOTIFY_SOCKET for the length of one test; the old value comes back after.
class NotifySocketVariable {
 public:
  explicit NotifySocketVariable(const std::optional<std::string>& value) {
    // Saved before anything is changed, so a variable that was unset stays unset afterwards.
    if (const char* old = ::getenv("NOTIFY_SOCKET")) old_ = old;
    if (value) {
      ::setenv("NOTIFY_SOCKET", value->c_str(), 1);
    } else {
      ::unsetenv("NOTIFY_SOCKET");
    }
  }
  ~NotifySocketVariable() {
    if (old_) {
      ::setenv("NOTIFY_SOCKET", old_->c_str(), 1);
    } else {
      ::unsetenv("NOTIFY_SOCKET");
    }
  }

 private:
  std::optional<std::string> old_;
};

// A datagram socket in the place of the service manager's.
class ManagerSocket {
 public:
  explicit ManagerSocket(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field, and the zeroed address keeps the last byte a
    // terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot bind " + path.string());
    }
  }
  ~ManagerSocket() { ::close(fd_); }
  ManagerSocket(const ManagerSocket&) = delete;
  ManagerSocket& operator=(const ManagerSocket&) = delete;

  // The next datagram; the notification is sent before this is called, so
  // it waits for nothing.
  std::string receive() {
    char buffer[256];
    // MSG_DONTWAIT turns a missing datagram into a readable failure message instead of a hang.
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    return n < 0 ? std::string("(nothing: ") + std::strerror(errno) + ")" : std::string(buffer, n);
  }

 private:
  int fd_;
};

TEST(service_manager, tells_the_manager_named_in_notify_socket_each_state) {
  struct Case {
    const char* name;
    std::expected<Delivery, std::error_code> (*notify)();
    const char* datagram;
  };
  // Each notifier is paired with the exact datagram it must send.
  const Case cases[] = {{"ready", &notify_ready, "READY=1"}, {"stopping", &notify_stopping, "STOPPING=1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so each case binds an unused path.
    testing::TempFolder folder("tessary-notify");
    ManagerSocket manager(folder / "notify");
    NotifySocketVariable variable((folder / "notify").string());
    const auto delivered = c.notify();
    ASSERT_TRUE(delivered.has_value()) << delivered.error().message();
    EXPECT_EQ(*delivered, Delivery::Sent);
    EXPECT_EQ(manager.receive(), c.datagram);
  }
}

TEST(service_manager, sends_nothing_without_a_manager) {
  // With the variable unset sd_notify returns zero, which reads as NoManager.
  NotifySocketVariable variable(std::nullopt);
  const auto delivered = notify_ready();
  ASSERT_TRUE(delivered.has_value());
  EXPECT_EQ(*delivered, Delivery::NoManager);
}

TEST(service_manager, returns_the_error_when_the_manager_socket_is_gone) {
  testing::TempFolder folder("tessary-notify");
  // Nothing is bound at that path, so sending fails with ENOENT and the error comes back.
  NotifySocketVariable variable((folder / "nobody-listens").string());
  const auto delivered = notify_stopping();
  ASSERT_FALSE(delivered.has_value());
  EXPECT_EQ(delivered.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace tessary::notify
