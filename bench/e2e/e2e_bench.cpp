// End-to-end figures of the running service: the real tessary (and its
// pictory child) started by the benchmark, clients over the real socket.
//   ping_round_trip          one client; median and p99 in microseconds, beside
//                            a bare Asio server with the same framing, in
//                            interleaved rounds; the ratio is the median of
//                            the rounds' ratios, with their lowest and highest
//   ping_cpu_8_clients       CPU of the server per Ping with 8 clients at once,
//                            beside the bare Asio server's and a bare epoll
//                            echo's per echoed packet
//   ping_system_calls        system calls of the service per Ping (strace -c),
//                            beside the bare server's per echoed packet
//   start_4000_references    Start on a library of 4,000 references; median ms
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
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include "proto/codec.h"

#include "plexa/runtime_folder.h"
#include "bench_client.h"
#include "testing/media.h"
#include "testing/sample_records.h"
#include "testing/temp_folder.h"

namespace {

using namespace bench_e2e;

// Beside the service's socket, in the same private folder.
const std::string BARE_NAME = plexa::runtime_folder().value() + "/tessary_bench_bare_echo.sock";

// Round trips of one packet, in microseconds.
std::vector<double> round_trips(Client& client, const Bytes& request, int count) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto begin = Clock::now();
    client.send_packet(request);
    client.receive_packet();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
  }
  return micros;
}

// The service, started on a show directory, beside the bare server, each with
// a client, and the Ping packet both are sent.
struct PingPair {
  Service service{TESSARY_BINARY};
  Service bare{BARE_ECHO_SERVER, BARE_NAME.c_str()};
  ShowDirectory show;
  Client client;
  Client bare_client{BARE_NAME};
  Bytes ping = encode_request("p", proto::tessary::Ping{7});

  PingPair() { start(client, show.root); }
};

// The service and the bare server take turns in rounds, so that both see the
// same load of the machine; which of them goes first alternates. On a shared
// machine the load moves between rounds more than either server differs from
// the other within one, so the ratio is taken round by round: the median of
// the rounds' ratios, and the lowest and highest of them beside it.
void ping_round_trip(benchmark::State& state) {
  constexpr int ROUNDS = 15;
  constexpr int PINGS = 2000;
  PingPair pair;
  auto& [service, bare, show, client, bare_client, ping] = pair;
  round_trips(client, ping, 200);
  round_trips(bare_client, ping, 200);
  std::vector<double> ours, floor, ratios;
  for (auto _ : state) {
    for (int round = 0; round < ROUNDS; ++round) {
      std::vector<double> a, b;
      if (round % 2 == 0) {
        a = round_trips(client, ping, PINGS);
        b = round_trips(bare_client, ping, PINGS);
      } else {
        b = round_trips(bare_client, ping, PINGS);
        a = round_trips(client, ping, PINGS);
      }
      ratios.push_back(percentile(a, 0.5) / percentile(b, 0.5));
      ours.insert(ours.end(), a.begin(), a.end());
      floor.insert(floor.end(), b.begin(), b.end());
    }
  }
  state.counters["median_us"] = percentile(ours, 0.5);
  state.counters["p99_us"] = percentile(ours, 0.99);
  state.counters["bare_median_us"] = percentile(floor, 0.5);
  state.counters["bare_p99_us"] = percentile(floor, 0.99);
  state.counters["rounds"] = static_cast<double>(ratios.size());
  state.counters["ratio"] = percentile(ratios, 0.5);
  state.counters["ratio_lowest"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_highest"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(ping_round_trip)->Iterations(1)->Unit(benchmark::kMillisecond);

// CPU time of every thread `pid` has now, in microseconds (the scheduler's
// own count, finer than the clock ticks of /proc/PID/stat).
double cpu_micros(pid_t pid) {
  double nanos = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream schedstat(task.path() / "schedstat");
    double on_cpu = 0;
    if (schedstat >> on_cpu) nanos += on_cpu;
  }
  return nanos / 1000;
}

// The bare epoll echo (bare_echo_server --epoll), beside the service's socket.
class EpollEcho {
 public:
  EpollEcho() {
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::execl(BARE_ECHO_SERVER, BARE_ECHO_SERVER, "--epoll", EPOLL_NAME.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~EpollEcho() {
    ::kill(pid_, SIGINT);
    ::waitpid(pid_, nullptr, 0);
  }
  EpollEcho(const EpollEcho&) = delete;
  EpollEcho& operator=(const EpollEcho&) = delete;
  pid_t pid() const { return pid_; }

  static inline const std::string EPOLL_NAME = plexa::runtime_folder().value() + "/tessary_bench_epoll_echo.sock";

 private:
  pid_t pid_;
};

// CPU each server spends per Ping while 8 clients ping it at once: the
// service, the bare Asio server and the bare epoll echo take turns in rounds
// (the order turned round every other round). The ratio is the service's
// over the epoll echo's, the median of the rounds' ratios with the lowest
// and highest.
void ping_cpu_8_clients(benchmark::State& state) {
  constexpr int CLIENTS = 8;
  constexpr int PINGS = 2000;  // per client and round
  constexpr int ROUNDS = 9;
  PingPair pair;
  EpollEcho epoll;
  auto& [service, bare, show, client, bare_client, ping] = pair;
  struct Server {
    pid_t pid;
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<double> micros;
  };
  Server servers[3] = {{service.pid(), {}, {}}, {bare.pid(), {}, {}}, {epoll.pid(), {}, {}}};
  for (int c = 0; c < CLIENTS; ++c) {
    servers[0].clients.push_back(std::make_unique<Client>());
    start(*servers[0].clients.back(), show.root);
    servers[1].clients.push_back(std::make_unique<Client>(BARE_NAME));
    servers[2].clients.push_back(std::make_unique<Client>(EpollEcho::EPOLL_NAME));
  }
  auto per_ping = [&](Server& server) {
    const double before = cpu_micros(server.pid);
    std::vector<std::thread> threads;
    for (auto& each : server.clients) threads.emplace_back([&] { round_trips(*each, ping, PINGS); });
    for (auto& thread : threads) thread.join();
    return (cpu_micros(server.pid) - before) / (CLIENTS * PINGS);
  };
  for (auto& server : servers) per_ping(server);
  std::vector<double> ratios;
  for (auto _ : state) {
    for (int round = 0; round < ROUNDS; ++round) {
      for (int turn = 0; turn < 3; ++turn) {
        Server& server = servers[round % 2 == 0 ? turn : 2 - turn];
        server.micros.push_back(per_ping(server));
      }
      ratios.push_back(servers[0].micros.back() / servers[2].micros.back());
    }
  }
  state.counters["cpu_us_per_ping"] = percentile(servers[0].micros, 0.5);
  state.counters["asio_cpu_us_per_ping"] = percentile(servers[1].micros, 0.5);
  state.counters["epoll_cpu_us_per_ping"] = percentile(servers[2].micros, 0.5);
  state.counters["ratio"] = percentile(ratios, 0.5);
  state.counters["ratio_lowest"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_highest"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(ping_cpu_8_clients)->Iterations(1)->Unit(benchmark::kMillisecond);

// Attaches strace to every thread of `pid`, runs `work`, and gives the number
// of system calls strace counted meanwhile; -1 when strace is missing.
long count_system_calls(pid_t pid, const std::function<void()>& work) {
  const tessary::testing::TempFolder folder("tessary-bench-strace");
  const fs::path summary = folder / "summary";
  std::vector<std::string> arguments = {"strace", "-c", "-f", "-o", summary.string()};
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    arguments.push_back("-p");
    arguments.push_back(task.path().filename().string());
  }
  const pid_t tracer = ::fork();
  if (tracer == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execvp("strace", argv.data());
    ::_exit(127);
  }
  // strace stops the threads while it attaches: wait until the process is
  // traced before starting the work.
  for (auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool traced = false;
    while (std::getline(status, line)) {
      if (line.rfind("TracerPid:", 0) == 0) traced = std::stol(line.substr(10)) != 0;
    }
    if (traced) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  work();
  ::kill(tracer, SIGINT);
  int status = 0;
  ::waitpid(tracer, &status, 0);
  std::ifstream in(summary);
  std::string line;
  long calls = -1;
  while (std::getline(in, line)) {
    if (line.find(" total") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string percent, seconds, per_call;
    fields >> percent >> seconds >> per_call >> calls;
  }
  return calls;
}

void ping_system_calls(benchmark::State& state) {
  constexpr int PINGS = 5000;
  PingPair pair;
  auto& [service, bare, show, client, bare_client, ping] = pair;
  round_trips(client, ping, 100);
  round_trips(bare_client, ping, 100);
  long ours = 0, floor = 0;
  for (auto _ : state) {
    ours = count_system_calls(service.pid(), [&] { round_trips(client, ping, PINGS); });
    floor = count_system_calls(bare.pid(), [&] { round_trips(bare_client, ping, PINGS); });
  }
  if (ours < 0 || floor < 0) {
    state.SkipWithError("strace is needed to count system calls");
    return;
  }
  state.counters["per_ping"] = static_cast<double>(ours) / PINGS;
  state.counters["bare_per_packet"] = static_cast<double>(floor) / PINGS;
}
BENCHMARK(ping_system_calls)->Iterations(1)->Unit(benchmark::kMillisecond);

// A library of `count` references to one small image, its snapshot rendered.
void build_library(Client& client, int count, const fs::path& image) {
  constexpr int WINDOW = 64;  // requests in flight
  int sent = 0, replied = 0;
  bool rendered = false;
  while (replied < count || !rendered) {
    while (sent < count && sent - replied < WINDOW) {
      const std::string uuid = tessary::db::testing::uuid_text_of(static_cast<std::uint64_t>(sent) + 1);
      client.send("a", proto::tessary::AddMediaReference{uuid, image.string()});
      ++sent;
    }
    const auto news = addition_news(client.receive());
    if (news == AdditionNews::Replied) ++replied;
    if (news == AdditionNews::Rendered) rendered = true;
  }
}

void start_4000_references(benchmark::State& state) {
  constexpr int REFERENCES = 4000;
  ShowDirectory show;
  const fs::path image = show.root / "image.png";
  if (const auto made = tessary::testing::make_png(image); !made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  Service service{TESSARY_BINARY};
  // Start while another client holds the workspace open (the request path and
  // the listing), and Start that opens it (database, watcher, first listing).
  auto timed_start = [&](std::size_t& reply_size) {
    Client client;
    const auto begin = Clock::now();
    client.send("start", proto::tessary::Start{std::nullopt, show.root.string()});
    auto reply = client.receive_packet();
    const double millis = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    reply_size = reply.size();
    auto decoded = proto::decode<proto::tessary::ServerMessage>(reply);
    auto* envelope = decoded ? std::get_if<proto::tessary::ReplyEnvelope>(&decoded->payload) : nullptr;
    if (!envelope || std::holds_alternative<proto::tessary::ErrorReply>(envelope->result)) return -1.0;
    return millis;
  };
  std::vector<double> open, opening;
  std::size_t reply_size = 0;
  {
    Client builder;
    start(builder, show.root);
    build_library(builder, REFERENCES, image);
    for (auto _ : state) open.push_back(timed_start(reply_size));
  }
  for (int i = 0; i < 5; ++i) {
    // The workspace closes once its last client has gone; the next Start
    // opens it again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    opening.push_back(timed_start(reply_size));
  }
  if (std::min(*std::min_element(open.begin(), open.end()), *std::min_element(opening.begin(), opening.end())) < 0) {
    state.SkipWithError("Start failed");
    return;
  }
  state.counters["median_ms"] = percentile(open, 0.5);
  state.counters["opening_median_ms"] = percentile(opening, 0.5);
  state.counters["reply_bytes"] = static_cast<double>(reply_size);
}
BENCHMARK(start_4000_references)->Iterations(20)->Unit(benchmark::kMillisecond);

void requests_8_clients(benchmark::State& state) {
  constexpr int CLIENTS = 8;
  constexpr int REQUESTS = 5000;
  Service service{TESSARY_BINARY};
  ShowDirectory show;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    const auto begin = Clock::now();
    for (int c = 0; c < CLIENTS; ++c) {
      threads.emplace_back([&] {
        Client client;
        start(client, show.root);
        for (int i = 0; i < REQUESTS; ++i) failures += !client.call("p", proto::tessary::Ping{i});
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
  const fs::path source = media / "source.mp4";
  if (const auto made = tessary::testing::make_h264_clip(source, {.width = 1280, .height = 720, .seconds = 10});
      !made) {
    state.SkipWithError(made.error().c_str());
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
      Service service{TESSARY_BINARY};
      Client client;
      start(client, show.root);
      const auto begin = Clock::now();
      for (int i = 0; i < FILES; ++i) {
        const std::string uuid = tessary::db::testing::uuid_text_of(
            static_cast<std::uint64_t>(i + 1 + FILES * static_cast<int>(state.iterations())));
        client.send("a" + std::to_string(i),
                    proto::tessary::AddMediaReference{uuid, files[static_cast<std::size_t>(i)]});
      }
      int notified = 0;
      while (notified < FILES) {
        auto message = client.receive();
        auto* notification = std::get_if<proto::tessary::Notification>(&message.payload);
        if (notification && notification->item &&
            !std::holds_alternative<proto::tessary::Item::Pending>(notification->item->state)) {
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
