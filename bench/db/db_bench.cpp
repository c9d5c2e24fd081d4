// The database's requests on libraries of 1,000, 10,000 and 100,000
// references (each with its asset and default snapshot) in a real RocksDB.
// "rows/s" counts every row a request's scans visit; rows of other kinds are
// visited but not parsed.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <rocksdb/db.h>

#include "tessary/src/db/gateway.h"
#include "tessary/src/db/handlers.h"

namespace tessary::db {
namespace {

class Library {
 public:
  explicit Library(std::size_t references) {
    std::string pattern = (std::filesystem::temp_directory_path() / "db_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    auto gateway = open_database(dir_ / "Database");
    if (!gateway) throw std::runtime_error(display_database_error(gateway.error()));
    gateway_ = std::make_unique<Gateway>(std::move(*gateway));
    const std::uint64_t now = models::timestamp_now();
    for (std::size_t i = 0; i < references; ++i) {
      auto asset = models::Asset::create(models::Uuid::random_v4(), path(i), now);
      asset.width = 1920;
      asset.height = 1080;
      asset.fps = 25.0f;
      asset.codec_type = "h264";
      auto snapshot = models::Snapshot::create(asset.key, models::Uuid::nil(), now);
      snapshot.state = models::SnapshotState::Finished;
      snapshot.url = "/show/Thumbnails/" + models::to_string(asset.key) + ".jpg";
      const models::Reference reference{models::Uuid::random_v4(), asset.key, models::Uuid::nil()};
      if (!gateway_->save_new_reference(true, asset, true, snapshot, reference)) {
        throw std::runtime_error("could not fill the library");
      }
    }
    // A library that was opened again sits in table files, not in the
    // memtable a fresh fill leaves behind; measure that steady state.
    if (!gateway_->raw().Flush(rocksdb::FlushOptions()).ok()) {
      throw std::runtime_error("could not flush the library");
    }
    rows_ = 3 * references;
  }
  ~Library() {
    gateway_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  static std::string path(std::size_t i) {
    return "/home/user/show/Media/Assets/day-" + std::to_string(i % 17) + "/clip-" +
           std::to_string(i) + ".mov";
  }

  Gateway& gateway() { return *gateway_; }
  std::size_t& rows() { return rows_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Gateway> gateway_;
  std::size_t rows_ = 0;
};

// One library per size, built on first use and kept for the other requests;
// released before main returns, while RocksDB's own globals still exist.
std::map<std::size_t, std::unique_ptr<Library>>& libraries() {
  static std::map<std::size_t, std::unique_ptr<Library>> all;
  return all;
}

Library& library(std::size_t references) {
  auto& slot = libraries()[references];
  if (!slot) slot = std::make_unique<Library>(references);
  return *slot;
}

void report_rows(benchmark::State& state, std::size_t rows_per_request) {
  state.counters["rows/s"] = benchmark::Counter(
      static_cast<double>(rows_per_request) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void fetch_all(benchmark::State& state) {
  Library& lib = library(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto fetched = handle_fetch_all(lib.gateway(), {});
    if (!fetched) state.SkipWithError("FetchAll failed");
    benchmark::DoNotOptimize(fetched);
  }
  report_rows(state, 3 * lib.rows());  // three scans
}

void list_references(benchmark::State& state) {
  Library& lib = library(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto references = lib.gateway().list_references();
    if (!references) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(references);
  }
  report_rows(state, lib.rows());
}

void add_reference(benchmark::State& state) {
  Library& lib = library(static_cast<std::size_t>(state.range(0)));
  std::size_t next = 0;
  std::size_t rows_visited = 0;
  for (auto _ : state) {
    const std::string path = "/home/user/show/Media/Assets/new/added-" + std::to_string(next++);
    auto added = handle_add_reference(lib.gateway(), {path, models::Uuid::random_v4()});
    if (!added) state.SkipWithError("AddReference failed");
    rows_visited += lib.rows();
    lib.rows() += 3;
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows_visited), benchmark::Counter::kIsRate);
}

void find_asset_by_url(benchmark::State& state) {
  Library& lib = library(static_cast<std::size_t>(state.range(0)));
  const std::string path = Library::path(static_cast<std::size_t>(state.range(0)) / 2);
  for (auto _ : state) {
    auto found = handle_find_asset_by_url(lib.gateway(), {path});
    if (!found || !*found) state.SkipWithError("FindAssetByUrl missed");
    benchmark::DoNotOptimize(found);
  }
  report_rows(state, lib.rows());
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(list_references)->Apply(sizes);
BENCHMARK(find_asset_by_url)->Apply(sizes);
BENCHMARK(fetch_all)->Apply(sizes);
BENCHMARK(add_reference)->Apply(sizes);

}  // namespace
}  // namespace tessary::db

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tessary::db::libraries().clear();
  return 0;
}
