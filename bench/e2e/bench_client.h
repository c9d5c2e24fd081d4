#pragma once
// What the end-to-end benchmarks share: the service as a child process, a
// blocking client over its socket and a temporary show directory (the
// percentile of a sample comes from bench/percentile.h). Benchmark code only; one thread per client.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/percentile.h"
#include "proto/codec.h"

#include "plexa/runtime_folder.h"
#include "testing/temp_folder.h"

namespace bench_e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline const std::string SERVICE_PATH = plexa::service_socket_path("qk_tq").value();

// A server program as a child with its output discarded; interrupted when
// released.
class Service {
 public:
  explicit Service(const char* binary, const char* argument = nullptr) {
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execl(binary, binary, argument, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Service() {
    ::kill(pid_, SIGINT);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // Whether it still runs. One started while another service holds the
  // socket ends at once, and its clients reach the other one instead.
  bool running() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state …": the name may hold blanks and parentheses.
    const auto name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] != 'Z';
  }

 private:
  pid_t pid_;
};

using Bytes = std::vector<std::uint8_t>;

inline Bytes encode_request(const std::string& id, proto::tessary::RequestEnvelope::Request request) {
  proto::tessary::RequestEnvelope envelope;
  envelope.header = proto::tessary::Header{id};
  envelope.request = std::move(request);
  return proto::encode(proto::tessary::ClientMessage{std::move(envelope)});
}

// A blocking client: handshake, then one packet at a time.
class Client {
 public:
  explicit Client(const std::string& path = SERVICE_PATH) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto length = static_cast<socklen_t>(sizeof address);
    // The service may still be starting: a refused connection is tried again.
    for (auto deadline = Clock::now() + std::chrono::seconds(10);;) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0) break;
      ::close(fd_);
      if (Clock::now() > deadline) throw std::runtime_error("the server does not listen");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::uint8_t hello[8] = {'t', 'q', 'v', 'e', 'r', 1, 0, 0};
    write_all(hello, sizeof hello);
    std::uint8_t answer[8];
    read_all(answer, sizeof answer);
    if (std::memcmp(answer, "tqvac", 5) != 0) throw std::runtime_error("version refused");
  }
  ~Client() { ::close(fd_); }

  void send_packet(const Bytes& bytes) {
    std::uint8_t header[8];
    for (int i = 0; i < 8; ++i) header[i] = static_cast<std::uint8_t>(bytes.size() >> (8 * i));
    // One write for the whole packet, as a careful client does.
    Bytes packet(header, header + 8);
    packet.insert(packet.end(), bytes.begin(), bytes.end());
    write_all(packet.data(), packet.size());
  }

  Bytes receive_packet() {
    std::uint8_t header[8];
    read_all(header, 8);
    std::uint64_t length = 0;
    for (int i = 0; i < 8; ++i) length |= std::uint64_t{header[i]} << (8 * i);
    Bytes payload(length);
    read_all(payload.data(), payload.size());
    return payload;
  }

  void send(const std::string& id, proto::tessary::RequestEnvelope::Request request) {
    send_packet(encode_request(id, std::move(request)));
  }

  proto::tessary::ServerMessage receive() {
    auto payload = receive_packet();
    auto message = proto::decode<proto::tessary::ServerMessage>(payload);
    if (!message) throw std::runtime_error("undecodable reply");
    return std::move(*message);
  }

  // Sends and reads until the reply; true when it is no error.
  bool call(const std::string& id, proto::tessary::RequestEnvelope::Request request) {
    send(id, std::move(request));
    for (;;) {
      auto message = receive();
      if (auto* reply = std::get_if<proto::tessary::ReplyEnvelope>(&message.payload)) {
        return reply->header && reply->header->id == id &&
               !std::holds_alternative<proto::tessary::ErrorReply>(reply->result);
      }
    }
  }

 private:
  void write_all(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      auto written = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (written <= 0) throw std::runtime_error("write failed");
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }
  void read_all(std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      auto got = ::recv(fd_, data, size, 0);
      if (got <= 0) throw std::runtime_error("connection closed");
      data += got;
      size -= static_cast<std::size_t>(got);
    }
  }
  int fd_ = -1;
};

struct ShowDirectory {
  tessary::testing::TempFolder folder{"tessary-bench"};
  fs::path root = folder.path();
  ShowDirectory() { fs::create_directories(root / "Media" / "Assets"); }
};

// What a packet read while additions run tells: a reply to one (an error
// reply throws), a notification of an item rendered, or neither.
enum class AdditionNews { Replied, Rendered, Other };

inline AdditionNews addition_news(const proto::tessary::ServerMessage& message) {
  if (const auto* reply = std::get_if<proto::tessary::ReplyEnvelope>(&message.payload)) {
    if (std::holds_alternative<proto::tessary::ErrorReply>(reply->result)) throw std::runtime_error("addition refused");
    return AdditionNews::Replied;
  }
  const auto* notification = std::get_if<proto::tessary::Notification>(&message.payload);
  if (notification && notification->item &&
      std::holds_alternative<proto::tessary::MediaDetails>(notification->item->state)) {
    return AdditionNews::Rendered;
  }
  return AdditionNews::Other;
}

inline void start(Client& client, const fs::path& show) {
  if (!client.call("start", proto::tessary::Start{std::nullopt, show.string()}))
    throw std::runtime_error("Start refused");
}

using bench::percentile;

}  // namespace bench_e2e
