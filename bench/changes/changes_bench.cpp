// A burst of changed files in a large library: a show directory whose assets
// folder holds 5,000 files, each added as a reference and rendered, then
// every file rewritten at once (one event per file), then every file touched
// at once (as `touch` does: opened for writing and its times set, two events
// per file). Measured in one process as the service runs it: the workspace
// with its database actor and folder monitor (real inotify, real RocksDB),
// and the generator on the generator's test child, which answers every
// request at once, so the time is the service's own. Renders are counted in
// the child's own log of the requests it read.
//   seconds           from the first rewrite until every reference has been
//                     notified again and nothing is left to render (the timed
//                     figure): 5,000 single renders
//   touch_seconds     the same for the touch burst
//   touch_over_single touch_seconds / seconds
//   renders_per_rewritten_file, renders_per_touched_file
//                     requests the child read per file in each burst
//   add_seconds       the 5,000 additions until all were notified
//   request_wait_max_ms, request_wait_median_ms
//                     a small request of the same show (DuplicateReference)
//                     sent again and again during the rewrite burst: how long
//                     it waited
#include <benchmark/benchmark.h>

#include "bench/percentile.h"
#include "testing/io_stepping.h"
#include "testing/sample_records.h"
#include "testing/temp_folder.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tessary/generator/actor.h"
#include "tessary/workspace/factory.h"

namespace {

namespace fs = std::filesystem;
namespace ws = tessary::workspace;
using Clock = std::chrono::steady_clock;
using bench::percentile;
using tessary::db::models::Uuid;

constexpr std::size_t FILES = 5'000;
constexpr std::size_t DAYS = 20;  // subfolders of the assets folder
constexpr auto DEADLINE = std::chrono::minutes(10);

// Keeps how often each reference has been notified.
struct Counter : ::actor::Actor<Counter> {
  std::unordered_map<std::string, std::size_t>* notified;
  std::size_t* total;
  void handle(tessary::registry::ItemNotification notification, ::actor::Context<Counter>&) {
    ++(*notified)[notification.item.uuid];
    ++*total;
  }
};

// References are numbered from 0; the first byte keeps number 0 off the nil uuid.
Uuid reference_uuid(std::size_t n) { return tessary::db::testing::uuid_of(n, 0x42); }

class Scenario {
 public:
  Scenario() {
    for (std::size_t day = 0; day < DAYS; ++day) fs::create_directories(assets_ / ("day-" + std::to_string(day)));
    for (std::size_t i = 0; i < FILES; ++i) std::ofstream(file(i)) << "clip " << i << '\n';
    // The child inherits the setting when it starts.
    ::setenv("GENERATOR_TEST_LOG", request_log_.c_str(), 1);
    tessary::generator::configure_generator(system_, TEST_CHILD);
    ::unsetenv("GENERATOR_TEST_LOG");
  }

  // Requests the child has read so far.
  std::size_t renders() const {
    std::ifstream in(request_log_);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  // Each file opened for writing and its times set, as `touch` does.
  void touch_all() {
    for (std::size_t i = 0; i < FILES; ++i) {
      const int fd = ::open(file(i).c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0644);
      if (fd < 0) std::abort();
      ::futimens(fd, nullptr);
      ::close(fd);
    }
  }
  void rewrite_all() {
    for (std::size_t i = 0; i < FILES; ++i) std::ofstream(file(i), std::ios::app) << "changed\n";
  }

  fs::path file(std::size_t i) const {
    return assets_ / ("day-" + std::to_string(i % DAYS)) / ("clip-" + std::to_string(i) + ".mov");
  }

  // Runs the io_context until `done`; false past the deadline.
  bool run_until(const std::function<bool()>& done) { return actor::testing::run_until(io_, done, DEADLINE); }

  template <class T>
  std::optional<T> await(asio::awaitable<T> work) {
    std::optional<T> result;
    asio::co_spawn(io_, std::move(work), [&](std::exception_ptr error, T value) {
      if (error) std::rethrow_exception(error);
      result.emplace(std::move(value));
    });
    if (!run_until([&] { return result.has_value(); })) return std::nullopt;
    return result;
  }

  bool open() {
    auto factory = system_.service<ws::WorkspaceFactory>();
    auto opened = await(factory.send(ws::OpenWorkspace{show_, false}));
    if (!opened || !*opened || !**opened) return false;
    workspace_.emplace(std::move(***opened));
    Counter counter;
    counter.notified = &notified_;
    counter.total = &total_;
    counter_.emplace(::actor::start(system_, std::move(counter), 16));
    ws::Subscription subscribe{ws::Subscribe{counter_->recipient<tessary::registry::ItemNotification>()}};
    return await(workspace_->send(std::move(subscribe))).has_value();
  }

  // Adds every file as a reference, one request after the other, and waits
  // until each has been notified.
  std::optional<double> add_all() {
    const auto begin = Clock::now();
    bool failed = false;
    std::size_t replied = 0;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          for (std::size_t i = 0; i < FILES; ++i) {
            ws::WorkspaceRequest add{ws::AddReference{file(i), reference_uuid(i)}};
            auto reply = co_await workspace_->send(std::move(add));
            failed = failed || !reply || !*reply;
            ++replied;
          }
        },
        asio::detached);
    if (!run_until([&] { return failed || (replied == FILES && notified_.size() == FILES); }) || failed) {
      return std::nullopt;
    }
    return std::chrono::duration<double>(Clock::now() - begin).count();
  }

  // Changes every file with `change` and waits until each reference has been
  // notified again and nothing is left to render, sending a small request of
  // the same show meanwhile.
  std::optional<double> change_all(const std::function<void()>& change) {
    const std::size_t before = total_;
    std::unordered_map<std::string, std::size_t> baseline = notified_;
    const auto begin = Clock::now();
    change();
    const auto all_again = [&] {
      if (total_ - before < FILES) return false;
      return std::all_of(baseline.begin(), baseline.end(),
                         [&](const auto& entry) { return notified_[entry.first] > entry.second; });
    };
    bool done = false;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          while (!done) {
            const auto sent = Clock::now();
            ws::WorkspaceRequest duplicate{ws::DuplicateReference{reference_uuid(0), reference_uuid(FILES + 1)}};
            co_await workspace_->send(std::move(duplicate));
            waits_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
          }
        },
        asio::detached);
    bool finished = run_until([&] {
      if (all_again()) done = true;
      return done;
    });
    // The request in flight as `done` was set is the last one.
    const std::size_t waits = waits_.size();
    // Whatever is still to render was sent to the generator before the last
    // first notification: a later request passes it, and a listing passes the
    // storing of its outcome.
    auto generator = system_.service<tessary::generator::GeneratorActor>();
    finished = finished && await(generator.send(tessary::generator::Generate{"marker", "marker.jpg", std::nullopt}));
    finished = finished && await(workspace_->send(ws::ListItems{}));
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // Lets the last request come back before the scenario goes.
    run_until([&] { return waits_.size() > waits; });
    if (!finished) return std::nullopt;
    return seconds;
  }

  std::vector<double>& waits() { return waits_; }

  ~Scenario() {
    counter_.reset();
    workspace_.reset();
    io_.restart();
    while (io_.poll() > 0) io_.restart();
  }

 private:
  tessary::testing::TempFolder folder_{"changes-bench"};
  fs::path show_ = folder_.path() / "show";
  fs::path assets_ = show_ / "Media" / "Assets";
  asio::io_context io_;
  ::actor::System system_{io_};
  std::optional<::actor::Address<ws::Workspace>> workspace_;
  std::optional<::actor::Address<Counter>> counter_;
  std::unordered_map<std::string, std::size_t> notified_;
  std::size_t total_ = 0;
  std::vector<double> waits_;
  fs::path request_log_ = folder_.path() / "requests.log";
};

void changed_files_until_notified(benchmark::State& state) {
  for (auto _ : state) {
    Scenario scenario;
    if (!scenario.open()) {
      state.SkipWithError("the workspace did not open");
      return;
    }
    const auto added = scenario.add_all();
    if (!added) {
      state.SkipWithError("the additions were not all notified");
      return;
    }
    const auto before_rewrite = scenario.renders();
    const auto changed = scenario.change_all([&] { scenario.rewrite_all(); });
    if (!changed) {
      state.SkipWithError("the changes were not all notified");
      return;
    }
    // The marker request is one of them.
    const auto rewrite_renders = scenario.renders() - before_rewrite - 1;
    const auto request_waits = scenario.waits();
    const auto before_touch = scenario.renders();
    const auto touched = scenario.change_all([&] { scenario.touch_all(); });
    if (!touched) {
      state.SkipWithError("the touches were not all notified");
      return;
    }
    const auto touch_renders = scenario.renders() - before_touch - 1;
    scenario.waits() = request_waits;
    state.SetIterationTime(*changed);
    state.counters["files"] = static_cast<double>(FILES);
    state.counters["touch_seconds"] = *touched;
    state.counters["touch_over_single"] = *touched / *changed;
    state.counters["renders_per_rewritten_file"] = static_cast<double>(rewrite_renders) / FILES;
    state.counters["renders_per_touched_file"] = static_cast<double>(touch_renders) / FILES;
    state.counters["add_seconds"] = *added;
    state.counters["request_wait_max_ms"] = percentile(scenario.waits(), 1.0);
    state.counters["request_wait_median_ms"] = percentile(scenario.waits(), 0.5);
  }
}
BENCHMARK(changed_files_until_notified)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
