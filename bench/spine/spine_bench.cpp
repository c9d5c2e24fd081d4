// Packet framing throughput over a socket pair, and version handshakes per
// second against a running server from one client.
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <future>
#include <thread>
#include <vector>

#include "plexa/pipes/local_socket.h"
#include "plexa/pipes/packet.h"
#include "plexa/version.h"
#include "tessary/log/log.h"
#include "tessary/server.h"
#include "testing/temp_folder.h"

namespace {

// Each iteration sends 16 packets of `size` bytes into one end of a connected socket pair and
// reads them at the other, with both coroutines on one context, so run returns once both have
// finished.
void packet_round_trip(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> payload(size, 0x5a);
  asio::io_context context;
  plexa::LocalSocket writer(context), reader(context);
  asio::local::connect_pair(writer, reader);
  constexpr int PACKETS_PER_ROUND = 16;

  for (auto _ : state) {
    bool ok = true;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < PACKETS_PER_ROUND; ++i) ok &= (co_await plexa::write_packet(writer, payload)).has_value();
        },
        asio::detached);
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < PACKETS_PER_ROUND; ++i) {
            auto packet = co_await plexa::read_packet(reader);
            ok &= packet.has_value() && packet->size() == size;
          }
        },
        asio::detached);
    // Run returns when the context has no work left; restart is needed before the next iteration's
    // run does anything.
    context.run();
    context.restart();
    if (!ok) state.SkipWithError("packet exchange failed");
  }
  // Counts eight bytes per packet on top of the payload: at 4096, each iteration accounts for 16 ×
  // 4104 = 65664 bytes.
  state.SetBytesProcessed(state.iterations() * PACKETS_PER_ROUND * static_cast<std::int64_t>(size + 8));
  state.SetItemsProcessed(state.iterations() * PACKETS_PER_ROUND);
}
BENCHMARK(packet_round_trip)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20);

// A server on a thread of its own, which is the actor system's main thread;
// the benchmark thread is the client.
class RunningServer {
 public:
  // Blocks until the server thread has bound its socket or failed, and rethrows a failure after
  // joining the thread. Capturing the local promise by reference holds because the thread touches
  // it only before the get below returns.
  RunningServer() {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      actor::System system(context_);
      auto server = tessary::Server::bind(system, name_);
      if (!server) {
        ready.set_exception(std::make_exception_ptr(std::runtime_error(tessary::debug_string(server.error()))));
        return;
      }
      auto address = actor::start(system, std::move(*server), 16);
      ready.set_value();
      context_.run();
    });
    try {
      started.get();
    } catch (...) {
      thread_.join();
      throw;
    }
  }
  // Stopping the context makes run return on the server thread, which can then be joined.
  ~RunningServer() {
    context_.stop();
    thread_.join();
  }
  const std::string& name() const { return name_; }

 private:
  asio::io_context context_;
  tessary::testing::TempFolder folder_{"spine-bench"};
  // Relies on folder_ being declared, and so built, before name_.
  std::string name_ = (folder_ / "spine.sock").string();
  std::thread thread_;
};

void handshake(benchmark::State& state) {
  // Every handshake is logged; the lines are formatted as in the service but
  // not shown.
  spdlog::set_default_logger(tessary::log::make_logger(std::make_shared<spdlog::sinks::null_sink_mt>()));
  RunningServer server;
  asio::io_context client_context;
  const auto hello = plexa::encode_version_packet(plexa::VersionCommand::Ver, {1, 0, 0});
  const auto endpoint = plexa::socket_endpoint(server.name()).value();
  // Each iteration opens a fresh connection, sends one version request and waits for the reply,
  // which counts as accepted only when its fourth byte is 'a'.
  for (auto _ : state) {
    plexa::LocalSocket client(client_context);
    client.connect(endpoint);
    asio::write(client, asio::buffer(hello));
    plexa::VersionPacket answer{};
    asio::read(client, asio::buffer(answer));
    if (answer[3] != 'a') state.SkipWithError("handshake refused");
  }
  state.SetItemsProcessed(state.iterations());
}
// Real time, because the server's share of each handshake runs on its own thread, and the client
// thread's CPU time would miss it.
BENCHMARK(handshake)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
