// End-to-end figures of the running service: the real tessary (and its
// pictory child) started by the benchmark, clients over the real socket.
//   ping_round_trip          one client; median and p99 in microseconds
//   requests_8_clients       8 clients pinging at once; requests per second
//   thumbnails_100_files     100 additions until their 100 notifications,
//                            against ffmpegthumbnailer run 100 times; ratio
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <proto/codec.h>

#include "plexa/src/runtime_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// tessary as a child with its output discarded; killed when released.
class Service {
 public:
  Service() {
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execl(TESSARY_BINARY, TESSARY_BINARY, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Service() {
    ::kill(pid_, SIGINT);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
};

// A blocking client: handshake, then one packet at a time.
class Client {
 public:
  Client() {
    const std::string path = plexa::service_socket_path("qk_tq").value();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto length = static_cast<socklen_t>(sizeof address);
    // The service may still be starting: a refused connection is tried again.
    for (auto deadline = Clock::now() + std::chrono::seconds(10);;) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0) break;
      ::close(fd_);
      if (Clock::now() > deadline) throw std::runtime_error("tessary does not listen");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::uint8_t hello[8] = {'t', 'q', 'v', 'e', 'r', 1, 0, 0};
    write_all(hello, sizeof hello);
    std::uint8_t answer[8];
    read_all(answer, sizeof answer);
    if (std::memcmp(answer, "tqvac", 5) != 0) throw std::runtime_error("version refused");
  }
  ~Client() { ::close(fd_); }

  void send(const std::string& id, pb::tessary::RequestEnvelope::Request request) {
    pb::tessary::RequestEnvelope envelope;
    envelope.header = pb::tessary::Header{id};
    envelope.request = std::move(request);
    auto bytes = pb::encode(pb::tessary::ClientMessage{std::move(envelope)});
    std::uint8_t header[8];
    for (int i = 0; i < 8; ++i) header[i] = static_cast<std::uint8_t>(bytes.size() >> (8 * i));
    write_all(header, 8);
    write_all(bytes.data(), bytes.size());
  }

  pb::tessary::ServerMessage receive() {
    std::uint8_t header[8];
    read_all(header, 8);
    std::uint64_t length = 0;
    for (int i = 0; i < 8; ++i) length |= std::uint64_t{header[i]} << (8 * i);
    std::vector<std::uint8_t> payload(length);
    read_all(payload.data(), payload.size());
    auto message = pb::decode<pb::tessary::ServerMessage>(payload);
    if (!message) throw std::runtime_error("undecodable reply");
    return std::move(*message);
  }

  // Sends and reads until the reply; true when it is no error.
  bool call(const std::string& id, pb::tessary::RequestEnvelope::Request request) {
    send(id, std::move(request));
    for (;;) {
      auto message = receive();
      if (auto* reply = std::get_if<pb::tessary::ReplyEnvelope>(&message.payload)) {
        return reply->header && reply->header->id == id && !std::holds_alternative<pb::tessary::ErrorReply>(reply->result);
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
  fs::path root;
  ShowDirectory() {
    char pattern[] = "/tmp/tessary-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    fs::create_directories(root / "Media" / "Assets");
  }
  ~ShowDirectory() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void start(Client& client, const fs::path& show) {
  if (!client.call("start", pb::tessary::Start{std::nullopt, show.string()})) throw std::runtime_error("Start refused");
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void ping_round_trip(benchmark::State& state) {
  Service service;
  ShowDirectory show;
  Client client;
  start(client, show.root);
  std::vector<double> micros;
  std::int32_t n = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    if (!client.call("p", pb::tessary::Ping{++n})) state.SkipWithError("ping failed");
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
  }
  state.counters["median_us"] = percentile(micros, 0.5);
  state.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(ping_round_trip)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void requests_8_clients(benchmark::State& state) {
  constexpr int CLIENTS = 8;
  constexpr int REQUESTS = 5000;
  Service service;
  ShowDirectory show;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    const auto begin = Clock::now();
    for (int c = 0; c < CLIENTS; ++c) {
      threads.emplace_back([&] {
        Client client;
        start(client, show.root);
        for (int i = 0; i < REQUESTS; ++i) failures += !client.call("p", pb::tessary::Ping{i});
      });
    }
    for (auto& thread : threads) thread.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    if (failures > 0) state.SkipWithError("a request failed");
  }
  state.SetItemsProcessed(state.iterations() * CLIENTS * REQUESTS);
}
BENCHMARK(requests_8_clients)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void thumbnails_100_files(benchmark::State& state) {
  constexpr int FILES = 100;
  ShowDirectory show;
  const fs::path media = show.root / "media";
  fs::create_directories(media);
  const std::string source = (media / "source.mp4").string();
  const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1280x720:rate=25 -t 10 -c:v libx264 "
                           "-pix_fmt yuv420p '" + source + "'";
  if (std::system(make.c_str()) != 0) {
    state.SkipWithError("ffmpeg could not make the media");
    return;
  }
  std::vector<std::string> files;
  for (int i = 0; i < FILES; ++i) {
    files.push_back((media / ("clip" + std::to_string(i) + ".mp4")).string());
    fs::copy_file(source, files.back());
  }
  double service_seconds = 0;
  double reference_seconds = 0;
  for (auto _ : state) {
    {
      Service service;
      Client client;
      start(client, show.root);
      const auto begin = Clock::now();
      for (int i = 0; i < FILES; ++i) {
        char uuid[37];
        std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", i + 1 + FILES * static_cast<int>(state.iterations()));
        client.send("a" + std::to_string(i), pb::tessary::AddMediaReference{uuid, files[static_cast<std::size_t>(i)]});
      }
      int notified = 0;
      while (notified < FILES) {
        auto message = client.receive();
        auto* notification = std::get_if<pb::tessary::Notification>(&message.payload);
        if (notification && notification->item &&
            !std::holds_alternative<pb::tessary::Item::Pending>(notification->item->state)) {
          ++notified;
        }
      }
      service_seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    }
    const auto begin = Clock::now();
    for (int i = 0; i < FILES; ++i) {
      const std::string run = "ffmpegthumbnailer -s 480 -q 7 -i '" + files[static_cast<std::size_t>(i)] + "' -o '" +
                              (media / ("reference" + std::to_string(i) + ".jpg")).string() + "' >/dev/null 2>&1";
      if (std::system(run.c_str()) != 0) state.SkipWithError("ffmpegthumbnailer failed");
    }
    reference_seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    state.SetIterationTime(service_seconds);
    // Each round adds new references to assets the library already has.
    fs::remove_all(show.root / "Media" / "Database");
    fs::remove_all(show.root / "Thumbnails");
  }
  state.counters["tessary_s"] = service_seconds;
  state.counters["ffmpegthumbnailer_s"] = reference_seconds;
  state.counters["ratio"] = service_seconds / reference_seconds;
}
BENCHMARK(thumbnails_100_files)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
