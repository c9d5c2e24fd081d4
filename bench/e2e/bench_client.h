#pragma once
// What the end-to-end benchmarks share: the service as a child process and a
// blocking client over its socket, both the tests' own (tests/support) with a
// benchmark's manners, and a temporary show directory (the percentile of a
// sample comes from bench/percentile.h). Benchmark code only; one thread per
// client.
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "bench/percentile.h"
#include "proto/codec.h"

#include "plexa/runtime_folder.h"
#include "testing/service_client.h"
#include "testing/temp_folder.h"
#include "testing/tessary_process.h"

namespace bench_e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline const std::string SERVICE_PATH = plexa::service_socket_path("qk_tq").value();

// A server program as a child with its output discarded, in the benchmark's
// own runtime folder (clients find the service at SERVICE_PATH); interrupted
// and waited for when released. One started while another service holds the
// socket ends at once, and its clients reach the other one instead: running()
// tells.
class Service : public tessary::testing::TessaryProcess {
 public:
  explicit Service(const char* binary, const char* argument = nullptr)
      : TessaryProcess(Options{.runtime_dir = plexa::runtime_folder().value(),
                               .discard_output = true,
                               .binary = binary,
                               .arguments = argument ? std::vector<std::string>{argument} : std::vector<std::string>{},
                               .interrupt_on_release = true}) {}
};

using Bytes = std::vector<std::uint8_t>;

inline Bytes encode_request(const std::string& id, proto::tessary::RequestEnvelope::Request request) {
  proto::tessary::RequestEnvelope envelope;
  envelope.header = proto::tessary::Header{id};
  envelope.request = std::move(request);
  return proto::encode(proto::tessary::ClientMessage{std::move(envelope)});
}

// The tests' client, waiting for a service still starting and as long as the
// service takes to answer, and throwing where that client gives nothing: a
// run that went wrong measures nothing.
class Client {
 public:
  explicit Client(const std::string& path = SERVICE_PATH) : client_(path, std::chrono::seconds(10)) {
    if (!client_.connected()) throw std::runtime_error("the server does not listen");
    timeval no_limit{0, 0};
    ::setsockopt(client_.fd(), SOL_SOCKET, SO_RCVTIMEO, &no_limit, sizeof no_limit);
    if (!client_.handshake()) throw std::runtime_error("version refused");
  }

  void send_packet(const Bytes& bytes) {
    if (!client_.send_packet(bytes)) throw std::runtime_error("write failed");
  }

  Bytes receive_packet() {
    auto payload = client_.receive_packet();
    if (!payload) throw std::runtime_error("connection closed");
    return std::move(*payload);
  }

  void send(const std::string& id, proto::tessary::RequestEnvelope::Request request) {
    send_packet(encode_request(id, std::move(request)));
  }

  proto::tessary::ServerMessage receive() {
    auto message = proto::decode<proto::tessary::ServerMessage>(receive_packet());
    if (!message) throw std::runtime_error("undecodable reply");
    return std::move(*message);
  }

  // Sends and reads until the reply, passing over notifications; true when it
  // is no error.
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
  tessary::testing::ServiceClient client_;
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
