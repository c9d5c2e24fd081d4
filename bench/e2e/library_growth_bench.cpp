// How the library's costs grow with its size, through the real service and
// against the floor of each cost measured in the same run on a copy of the
// same database. A library of N references to N files (one asset each) is
// built through the protocol; the renderer is the generator's test child,
// which answers every request at once, so the times are the service's own.
// Rows: 300, 1,200, 5,000, 10,200, 24,000 and 100,200 references
// (LIBRARY_GROWTH_MAX bounds the largest row run). From about 4,600 on, the
// listing passes the packet limit and Start is refused: below about 25,000
// references by the size of their items, above by their count alone.
//   build_s                 the N additions, 64 in flight, until all rendered
//   add_ms, duplicate_ms, remove_ms
//                           one request's round trip, median of 200 in a row
//                           (an addition's rendering runs beside the next one)
//   add_quiet_ms            an addition's round trip once the one before has
//                           been rendered
//   ping_ms                 a Ping's round trip (the floor's request part)
//   ping_quiet_ms           a Ping sent once an addition has been rendered,
//                           as add_quiet_ms is: the request part of its floor
//   start_open_ms           Start while another client holds the library open
//   start_closed_ms         Start that opens the library first
//   start_bytes             the Start reply's size (an error reply past 1 MiB)
//   start_refused           1 when Start was answered with the packet-limit
//                           error; start_at_least_bytes is then the size it
//                           names, and the floors of Start do not apply (the
//                           goal of a refusal is 50 ms)
//   rss_build_mb, rss_peak_mb, rss_closed_mb
//                           the service's resident memory after the build, at
//                           its peak, and once the library has closed
//   floor_*                 RocksDB alone on a copy of the database: a Ping
//                           plus a batch of the records an addition writes
//                           (three puts), a duplicate (one put), a removal
//                           (three deletes); Start: every row read and parsed
//                           plus one batch touching every asset and snapshot;
//                           closed: the same after opening the database
//   floor_hop_add_ms        the addition's batch handed to a thread of its
//                           own and waited for, plus a Ping: the least that a
//                           database on a thread of its own costs (one wake-up
//                           there and one back); floor_hop_add_quiet_ms adds
//                           the same batch to ping_quiet_ms
//
// library_queue_memory: the service's memory while renders queue. N
// additions, 256 in flight, are answered much faster than they render, so
// nearly all of them wait for the renderer at once; the rows name N and the
// render: the test child taking 3 ms each (/3), or the real pictory on one
// small clip reached through N hard links (/0).
//   build_s                 until every addition was answered and rendered
//   rss_start_mb            the service once the show was opened, before
//   rss_peak_mb             its peak over the build (VmHWM)
//   peak_kb_per_reference   (rss_peak_mb - rss_start_mb) / N
#include <rocksdb/db.h>
#include <rocksdb/options.h>
#include <rocksdb/write_batch.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include <benchmark/benchmark.h>

#include "bench_client.h"
#include "tessary/db/keys.h"
#include "tessary/db/models/model.h"
#include "testing/sample_records.h"

namespace {

using namespace bench_e2e;
using tessary::db::testing::uuid_text_of;

constexpr int WINDOW = 64;
constexpr int SAMPLES = 200;

double millis_since(Clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// The service binary beside the test child named as the renderer, which the
// service finds in its own folder first.
struct InstantService {
  ShowDirectory folder;
  InstantService() {
    fs::copy_file(TESSARY_BINARY, folder.root / "tessary");
    fs::copy_file(TEST_CHILD, folder.root / "pictory");
  }
  std::string binary() const { return (folder.root / "tessary").string(); }
};

double status_mb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return -1;
}

std::string media_path(const fs::path& show, std::uint64_t n) {
  return (show / "Media" / "Assets" / ("clip-" + std::to_string(n) + ".mp4")).string();
}

// Additions of references 1..count to files 1..count, `WINDOW` in flight,
// until every one has been answered and rendered.
void build(Client& client, const fs::path& show, int count) {
  int sent = 0, replied = 0, rendered = 0;
  while (replied < count || rendered < count) {
    while (sent < count && sent - replied < WINDOW) {
      ++sent;
      client.send("a", proto::tessary::AddMediaReference{uuid_text_of(static_cast<std::uint64_t>(sent)),
                                                         media_path(show, static_cast<std::uint64_t>(sent))});
    }
    const auto news = addition_news(client.receive());
    if (news == AdditionNews::Replied) ++replied;
    if (news == AdditionNews::Rendered) ++rendered;
  }
}

// As build, `window` in flight, each reference to its own path in `paths`.
void build_from(Client& client, const std::vector<std::string>& paths, int window) {
  const int count = static_cast<int>(paths.size());
  int sent = 0, replied = 0, rendered = 0;
  while (replied < count || rendered < count) {
    while (sent < count && sent - replied < window) {
      ++sent;
      client.send("a", proto::tessary::AddMediaReference{uuid_text_of(static_cast<std::uint64_t>(sent)),
                                                         paths[static_cast<std::size_t>(sent - 1)]});
    }
    const auto news = addition_news(client.receive());
    if (news == AdditionNews::Replied) ++replied;
    if (news == AdditionNews::Rendered) ++rendered;
  }
}

// Median round trip of `count` requests made by `request(i)`, in ms.
template <class MakeRequest>
double median_call_ms(Client& client, int count, MakeRequest request) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto begin = Clock::now();
    if (!client.call("r", request(i))) throw std::runtime_error("request refused");
    times.push_back(millis_since(begin));
  }
  return percentile(times, 0.5);
}

// Adds reference `n` to file `n` and waits until it has been answered and
// rendered; the addition's round trip.
double add_until_rendered(Client& client, const fs::path& show, std::uint64_t n) {
  const auto begin = Clock::now();
  client.send("q", proto::tessary::AddMediaReference{uuid_text_of(n), media_path(show, n)});
  double replied_ms = -1;
  for (bool rendered = false; replied_ms < 0 || !rendered;) {
    const auto news = addition_news(client.receive());
    if (news == AdditionNews::Replied) replied_ms = millis_since(begin);
    if (news == AdditionNews::Rendered) rendered = true;
  }
  return replied_ms;
}

// Median round trip of `count` additions of new paths, each sent only once
// the one before has been rendered and notified, so that no rendering runs
// beside the addition being timed.
double median_quiet_add_ms(Client& client, const fs::path& show, std::uint64_t base, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i)
    times.push_back(add_until_rendered(client, show, base + static_cast<std::uint64_t>(i)));
  return percentile(times, 0.5);
}

// Median round trip of `count` Pings, each sent once an addition of a new
// path has been answered and rendered: the state a quiet addition meets.
double median_quiet_ping_ms(Client& client, const fs::path& show, std::uint64_t base, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    add_until_rendered(client, show, base + static_cast<std::uint64_t>(i));
    const auto begin = Clock::now();
    if (!client.call("p", proto::tessary::Ping{i})) throw std::runtime_error("Ping refused");
    times.push_back(millis_since(begin));
  }
  return percentile(times, 0.5);
}

// A thread of its own that writes the batches handed to it, one at a time,
// while the hand-over waits: the least a database thread asks of a request.
class BatchThread {
 public:
  explicit BatchThread(rocksdb::DB& database) : database_(database), thread_([this] { serve(); }) {}
  BatchThread(const BatchThread&) = delete;
  BatchThread& operator=(const BatchThread&) = delete;
  ~BatchThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void write(rocksdb::WriteBatch& batch) {
    std::unique_lock lock(mutex_);
    handed_ = &batch;
    changed_.notify_all();
    changed_.wait(lock, [&] { return handed_ == nullptr; });
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return handed_ != nullptr || stopping_; });
      if (handed_ == nullptr) return;
      (void)database_.Write(rocksdb::WriteOptions(), handed_);
      handed_ = nullptr;
      changed_.notify_all();
    }
  }

  rocksdb::DB& database_;
  std::mutex mutex_;
  std::condition_variable changed_;
  rocksdb::WriteBatch* handed_ = nullptr;
  bool stopping_ = false;
  std::thread thread_;
};

// A Start by a new client: its time, its reply's size and, when it was
// refused for the packet limit, the size the refusal names.
struct TimedStart {
  double ms = 0;
  std::size_t bytes = 0;
  std::optional<std::size_t> refused_at;
};

TimedStart timed_start(const fs::path& show) {
  Client client;
  const auto begin = Clock::now();
  client.send("start", proto::tessary::Start{std::nullopt, show.string()});
  const auto reply = client.receive_packet();
  TimedStart timed{millis_since(begin), reply.size(), std::nullopt};
  const auto message = proto::decode<proto::tessary::ServerMessage>(reply);
  if (!message) throw std::runtime_error("undecodable Start reply");
  const auto* envelope = std::get_if<proto::tessary::ReplyEnvelope>(&message->payload);
  const auto* error = envelope ? std::get_if<proto::tessary::ErrorReply>(&envelope->result) : nullptr;
  if (error == nullptr) return timed;
  // "Reply of [at least ]N bytes exceeds the packet limit of …"
  const std::string& text = error->message;
  const std::size_t digits = text.find_first_of("0123456789");
  if (text.find("exceeds the packet limit") == std::string::npos || digits == std::string::npos) {
    throw std::runtime_error("Start refused: " + text);
  }
  timed.refused_at = std::stoul(text.substr(digits));
  return timed;
}

// The floors, on a copy of the library's database.
struct Floors {
  double add_ms = 0, hop_add_ms = 0, hop_add_quiet_ms = 0, duplicate_ms = 0, remove_ms = 0, start_ms = 0,
         start_closed_ms = 0;
};

std::unique_ptr<rocksdb::DB> open_copy(const fs::path& folder) {
  rocksdb::Options options;
  rocksdb::DB* raw = nullptr;
  if (!rocksdb::DB::Open(options, folder.string(), &raw).ok()) throw std::runtime_error("copy would not open");
  return std::unique_ptr<rocksdb::DB>(raw);
}

// Every row read and parsed as its kind, then one batch putting every asset
// and snapshot back: what a listing must do at the least.
void scan_and_touch(rocksdb::DB& database) {
  namespace db = tessary::db;
  rocksdb::WriteBatch touches;
  std::unique_ptr<rocksdb::Iterator> it(database.NewIterator(rocksdb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    const std::string_view key(it->key().data(), it->key().size());
    const std::string_view value(it->value().data(), it->value().size());
    if (key.starts_with(db::ASSET_TYPE_PATH)) {
      benchmark::DoNotOptimize(db::models::parse_asset(value));
      touches.Put(it->key(), it->value());
    } else if (key.starts_with(db::SNAPSHOT_TYPE_PATH)) {
      benchmark::DoNotOptimize(db::models::parse_snapshot(value));
      touches.Put(it->key(), it->value());
    } else if (key.starts_with(db::REFERENCE_TYPE_PATH)) {
      benchmark::DoNotOptimize(db::models::parse_reference(value));
    }
  }
  if (!database.Write(rocksdb::WriteOptions(), &touches).ok()) throw std::runtime_error("touch batch failed");
}

// The request part of each floor is `ping_ms`; the addition's batch on a
// thread of its own is also given after `ping_quiet_ms`.
Floors measure_floors(const fs::path& database_folder, double ping_ms, double ping_quiet_ms) {
  namespace db = tessary::db;
  Floors floors;
  std::vector<double> start, closed;
  for (int i = 0; i < 3; ++i) {
    auto begin = Clock::now();
    auto database = open_copy(database_folder);
    const auto opened = Clock::now();
    scan_and_touch(*database);
    closed.push_back(millis_since(begin));
    start.push_back(millis_since(opened));
  }
  floors.start_ms = percentile(start, 0.5);
  floors.start_closed_ms = percentile(closed, 0.5);

  auto database = open_copy(database_folder);
  // Rows of the sizes an addition writes, taken from the library itself.
  std::string asset, snapshot, reference;
  std::unique_ptr<rocksdb::Iterator> it(database->NewIterator(rocksdb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    const std::string_view key(it->key().data(), it->key().size());
    if (asset.empty() && key.starts_with(db::ASSET_TYPE_PATH)) asset = it->value().ToString();
    if (snapshot.empty() && key.starts_with(db::SNAPSHOT_TYPE_PATH)) snapshot = it->value().ToString();
    if (reference.empty() && key.starts_with(db::REFERENCE_TYPE_PATH)) reference = it->value().ToString();
  }
  it.reset();
  const auto three_puts = [&](const std::string& id) {
    rocksdb::WriteBatch three;
    three.Put(db::record_key(db::ASSET_TYPE_PATH, id), asset);
    three.Put(db::record_key(db::SNAPSHOT_TYPE_PATH, id + "-" + uuid_text_of(0)), snapshot);
    three.Put(db::record_key(db::REFERENCE_TYPE_PATH, id), reference);
    return three;
  };
  std::vector<double> add, hop_add, duplicate, remove;
  {
    BatchThread batch_thread(*database);
    for (int i = 0; i < SAMPLES; ++i) {
      auto three = three_puts(uuid_text_of(800000000 + static_cast<std::uint64_t>(i)));
      const auto begin = Clock::now();
      batch_thread.write(three);
      hop_add.push_back(millis_since(begin));
    }
  }
  for (int i = 0; i < SAMPLES; ++i) {
    const auto id = uuid_text_of(900000000 + static_cast<std::uint64_t>(i));
    auto three = three_puts(id);
    auto begin = Clock::now();
    (void)database->Write(rocksdb::WriteOptions(), &three);
    add.push_back(millis_since(begin));
    begin = Clock::now();
    (void)database->Put(rocksdb::WriteOptions(), db::record_key(db::REFERENCE_TYPE_PATH, id + "d"), reference);
    duplicate.push_back(millis_since(begin));
    rocksdb::WriteBatch deletes;
    deletes.Delete(db::record_key(db::ASSET_TYPE_PATH, id));
    deletes.Delete(db::record_key(db::SNAPSHOT_TYPE_PATH, id + "-" + uuid_text_of(0)));
    deletes.Delete(db::record_key(db::REFERENCE_TYPE_PATH, id));
    begin = Clock::now();
    (void)database->Write(rocksdb::WriteOptions(), &deletes);
    remove.push_back(millis_since(begin));
  }
  floors.add_ms = ping_ms + percentile(add, 0.5);
  floors.hop_add_ms = ping_ms + percentile(hop_add, 0.5);
  floors.hop_add_quiet_ms = ping_quiet_ms + percentile(hop_add, 0.5);
  floors.duplicate_ms = ping_ms + percentile(duplicate, 0.5);
  floors.remove_ms = ping_ms + percentile(remove, 0.5);
  return floors;
}

void library_growth(benchmark::State& state) {
  const int references = static_cast<int>(state.range(0));
  if (const char* max = std::getenv("LIBRARY_GROWTH_MAX"); max && references > std::atoi(max)) {
    state.SkipWithError("above LIBRARY_GROWTH_MAX");
    return;
  }
  for (auto _ : state) {
    InstantService binaries;
    ShowDirectory show;
    auto service = std::make_unique<Service>(binaries.binary().c_str());
    double ping_ms = 0, ping_quiet_ms = 0;
    {
      Client builder;
      start(builder, show.root);
      auto begin = Clock::now();
      build(builder, show.root, references);
      state.counters["build_s"] = millis_since(begin) / 1000;
      if (!service->running()) {
        state.SkipWithError("the service ended: another one holds the socket (set XDG_RUNTIME_DIR)");
        return;
      }
      state.counters["rss_build_mb"] = status_mb(service->pid(), "VmRSS");

      const std::uint64_t base = 10'000'000;
      state.counters["add_ms"] = median_call_ms(builder, SAMPLES, [&](int i) {
        const auto n = base + static_cast<std::uint64_t>(i);
        return proto::tessary::AddMediaReference{uuid_text_of(n), media_path(show.root, n)};
      });
      state.counters["add_quiet_ms"] = median_quiet_add_ms(builder, show.root, 30'000'000, SAMPLES);
      ping_quiet_ms = median_quiet_ping_ms(builder, show.root, 40'000'000, SAMPLES);
      state.counters["ping_quiet_ms"] = ping_quiet_ms;
      state.counters["duplicate_ms"] = median_call_ms(builder, SAMPLES, [&](int i) {
        return proto::tessary::DuplicateMediaReference{uuid_text_of(1),
                                                       uuid_text_of(20'000'000 + static_cast<std::uint64_t>(i))};
      });
      state.counters["remove_ms"] = median_call_ms(builder, SAMPLES, [&](int i) {
        return proto::tessary::RemoveMediaReferences{{uuid_text_of(20'000'000 + static_cast<std::uint64_t>(i))}, false};
      });
      ping_ms = median_call_ms(builder, SAMPLES, [](int i) { return proto::tessary::Ping{i}; });
      state.counters["ping_ms"] = ping_ms;

      std::vector<double> open;
      TimedStart last;
      for (int i = 0; i < 5; ++i) {
        last = timed_start(show.root);
        open.push_back(last.ms);
      }
      state.counters["start_open_ms"] = percentile(open, 0.5);
      state.counters["start_bytes"] = static_cast<double>(last.bytes);
      state.counters["start_refused"] = last.refused_at ? 1 : 0;
      if (last.refused_at) state.counters["start_at_least_bytes"] = static_cast<double>(*last.refused_at);
    }
    std::vector<double> closed;
    for (int i = 0; i < 3; ++i) {
      // The library closes once its last client has gone.
      std::this_thread::sleep_for(std::chrono::milliseconds(references > 20'000 ? 2000 : 300));
      closed.push_back(timed_start(show.root).ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(references > 20'000 ? 2000 : 300));
    state.counters["start_closed_ms"] = percentile(closed, 0.5);
    state.counters["rss_closed_mb"] = status_mb(service->pid(), "VmRSS");
    state.counters["rss_peak_mb"] = status_mb(service->pid(), "VmHWM");
    service.reset();

    const fs::path copy = show.root / "copy-of-database";
    fs::copy(show.root / "Media" / "Database", copy, fs::copy_options::recursive);
    const Floors floors = measure_floors(copy, ping_ms, ping_quiet_ms);
    state.counters["floor_add_ms"] = floors.add_ms;
    state.counters["floor_hop_add_ms"] = floors.hop_add_ms;
    state.counters["floor_hop_add_quiet_ms"] = floors.hop_add_quiet_ms;
    state.counters["floor_duplicate_ms"] = floors.duplicate_ms;
    state.counters["floor_remove_ms"] = floors.remove_ms;
    state.counters["floor_start_ms"] = floors.start_ms;
    state.counters["floor_start_closed_ms"] = floors.start_closed_ms;
  }
}
BENCHMARK(library_growth)
    ->Arg(300)
    ->Arg(1200)
    ->Arg(5000)
    ->Arg(10200)
    ->Arg(24000)
    ->Arg(100200)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

// The service beside a renderer: the test child, told to take `render_ms`
// for each render, or the real pictory (`render_ms` 0), linked so that it
// finds its resources beside the real file.
struct QueueService {
  ShowDirectory folder;
  explicit QueueService(int render_ms) {
    fs::copy_file(TESSARY_BINARY, folder.root / "tessary");
    if (render_ms > 0) {
      fs::copy_file(TEST_CHILD, folder.root / "pictory");
      ::setenv("GENERATOR_TEST_RENDER_MS", std::to_string(render_ms).c_str(), 1);
    } else {
      fs::create_symlink(fs::canonical(PICTORY_BINARY), folder.root / "pictory");
      ::unsetenv("GENERATOR_TEST_RENDER_MS");
    }
  }
  ~QueueService() { ::unsetenv("GENERATOR_TEST_RENDER_MS"); }
  std::string binary() const { return (folder.root / "tessary").string(); }
};

// `count` names of one small clip, made once by ffmpeg, as hard links in a
// folder the service does not watch: each a file of its own to the service.
std::vector<std::string> linked_clips(const fs::path& folder, int count) {
  fs::create_directories(folder);
  const fs::path clip = folder / "clip.mp4";
  const std::string make =
      "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 1 -pix_fmt yuv420p " + clip.string();
  if (std::system(make.c_str()) != 0) throw std::runtime_error("ffmpeg could not make the clip");
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const fs::path link = folder / ("clip-" + std::to_string(i) + ".mp4");
    fs::create_hard_link(clip, link);
    paths.push_back(link.string());
  }
  return paths;
}

void library_queue_memory(benchmark::State& state) {
  const int references = static_cast<int>(state.range(0));
  const int render_ms = static_cast<int>(state.range(1));
  if (const char* max = std::getenv("LIBRARY_GROWTH_MAX"); max && references > std::atoi(max)) {
    state.SkipWithError("above LIBRARY_GROWTH_MAX");
    return;
  }
  for (auto _ : state) {
    QueueService binaries(render_ms);
    ShowDirectory show;
    std::vector<std::string> paths;
    if (render_ms > 0) {
      for (int i = 1; i <= references; ++i) paths.push_back(media_path(show.root, static_cast<std::uint64_t>(i)));
    } else {
      paths = linked_clips(show.root / "clips", references);
    }
    auto service = std::make_unique<Service>(binaries.binary().c_str());
    Client builder;
    start(builder, show.root);
    if (!service->running()) {
      state.SkipWithError("the service ended: another one holds the socket (set XDG_RUNTIME_DIR)");
      return;
    }
    const double start_mb = status_mb(service->pid(), "VmRSS");
    const auto begin = Clock::now();
    build_from(builder, paths, 256);
    state.counters["build_s"] = millis_since(begin) / 1000;
    const double peak_mb = status_mb(service->pid(), "VmHWM");
    state.counters["rss_start_mb"] = start_mb;
    state.counters["rss_peak_mb"] = peak_mb;
    state.counters["peak_kb_per_reference"] = (peak_mb - start_mb) * 1024 / references;
  }
}
BENCHMARK(library_queue_memory)
    ->Args({1000, 3})
    ->Args({10000, 3})
    ->Args({100000, 3})
    ->Args({10000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
