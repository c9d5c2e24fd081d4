// The database's requests on libraries of 100 to 100,000 references (each
// with its asset and default snapshot) in a real RocksDB, looked up through
// the library index (the service's way) and, for comparison, by scanning every
// row (what a library with an unreadable row falls back to).
//   open_library         the pass over every row that builds the index
//   add_reference        AddReference of a new path
//   find_asset_by_url    FindAssetByUrl of a stored path
//   fetch_all            FetchAll (three scans, whatever the index)
//   fetch_all_refused    FetchAll as a Start asks for it, of a library whose
//                        listing passes the packet limit: refused from the
//                        index's sizes (by the count alone at 100,000)
//   list_references      one scan
// "rows/s" counts the rows a request's scans visit.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <rocksdb/db.h>

#include "plexa/pipes/packet.h"
#include "tessary/db/database.h"
#include "tessary/db/gateway.h"
#include "tessary/db/handlers.h"
#include "tessary/workspace/listing.h"
#include "testing/temp_folder.h"

namespace tessary::db {
namespace {

class Library {
 public:
  Library(std::size_t references, Lookups lookups) {
    auto gateway = open_database(folder_ / "Database");
    if (!gateway) throw std::runtime_error(to_string(gateway.error()));
    database_ = std::make_unique<Database>(std::move(*gateway), Lookups::Scanning);
    Gateway& gateway_ = database_->gateway();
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
      if (!gateway_.save_new_reference(true, asset, true, snapshot, reference)) {
        throw std::runtime_error("could not fill the library");
      }
    }
    // A library that was opened again sits in table files, not in the
    // memtable a fresh fill leaves behind; measure that steady state.
    if (!gateway_.raw().Flush(rocksdb::FlushOptions()).ok()) {
      throw std::runtime_error("could not flush the library");
    }
    rows_ = 3 * references;
    // Indexed as the database actor does when it opens a library.
    database_ = std::make_unique<Database>(std::move(gateway_), lookups);
  }
  static std::string path(std::size_t i) {
    return "/home/user/show/Media/Assets/day-" + std::to_string(i % 17) + "/clip-" + std::to_string(i) + ".mov";
  }

  Database& database() { return *database_; }
  Gateway& gateway() { return database_->gateway(); }
  std::size_t& rows() { return rows_; }

 private:
  tessary::testing::TempFolder folder_{"db-bench"};
  std::unique_ptr<Database> database_;  // closed before its folder goes
  std::size_t rows_ = 0;
};

// One library per size and way of lookup, built on first use and kept for the
// other requests; released before main returns, while RocksDB's own globals
// still exist.
std::map<std::pair<std::size_t, Lookups>, std::unique_ptr<Library>>& libraries() {
  static std::map<std::pair<std::size_t, Lookups>, std::unique_ptr<Library>> all;
  return all;
}

Library& library(const benchmark::State& state) {
  const auto references = static_cast<std::size_t>(state.range(0));
  const auto lookups = state.range(1) == 0 ? Lookups::Indexed : Lookups::Scanning;
  auto& slot = libraries()[{references, lookups}];
  if (!slot) slot = std::make_unique<Library>(references, lookups);
  return *slot;
}

bool scanning(const benchmark::State& state) { return state.range(1) != 0; }

void report_rows(benchmark::State& state, std::size_t rows_per_request) {
  state.counters["rows/s"] = benchmark::Counter(
      static_cast<double>(rows_per_request) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void open_library(benchmark::State& state) {
  Library& lib = library(state);
  for (auto _ : state) {
    // The pass an opening makes; the store stays open.
    Database reopened(std::move(lib.gateway()), Lookups::Indexed);
    if (!reopened.index()) state.SkipWithError("library not indexed");
    lib.database() = std::move(reopened);
  }
  report_rows(state, lib.rows());
}

void fetch_all(benchmark::State& state) {
  Library& lib = library(state);
  for (auto _ : state) {
    auto fetched = handle(lib.database(), FetchAll{});
    if (!fetched) state.SkipWithError("FetchAll failed");
    benchmark::DoNotOptimize(fetched);
  }
  report_rows(state, 3 * lib.rows());  // three scans
}

void fetch_all_refused(benchmark::State& state) {
  Library& lib = library(state);
  for (auto _ : state) {
    auto fetched = handle(lib.database(), workspace::fetch_all_within(plexa::PACKET_SIZE_LIMIT));
    if (!fetched || !fetched->over_limit) state.SkipWithError("FetchAll not refused");
    benchmark::DoNotOptimize(fetched);
  }
}

void list_references(benchmark::State& state) {
  Library& lib = library(state);
  for (auto _ : state) {
    auto references = lib.gateway().list_references();
    if (!references) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(references);
  }
  report_rows(state, lib.rows());
}

void add_reference(benchmark::State& state) {
  Library& lib = library(state);
  std::size_t next = 0;
  std::size_t rows_visited = 0;
  for (auto _ : state) {
    const std::string path = "/home/user/show/Media/Assets/new/added-" + std::to_string(next++);
    auto added = handle(lib.database(), AddReference{path, models::Uuid::random_v4()});
    if (!added) state.SkipWithError("AddReference failed");
    if (scanning(state)) rows_visited += lib.rows();
    lib.rows() += 3;
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows_visited), benchmark::Counter::kIsRate);
}

void find_asset_by_url(benchmark::State& state) {
  Library& lib = library(state);
  const std::string path = Library::path(static_cast<std::size_t>(state.range(0)) / 2);
  for (auto _ : state) {
    auto found = handle(lib.database(), FindAssetByUrl{path});
    if (!found || !*found) state.SkipWithError("FindAssetByUrl missed");
    benchmark::DoNotOptimize(found);
  }
  report_rows(state, scanning(state) ? lib.rows() : 0);
}

// Second argument: 0 looks up through the index, 1 scans.
void indexed(benchmark::internal::Benchmark* b) {
  b->ArgNames({"references", "scan"})->Unit(benchmark::kMillisecond);
  for (const std::int64_t size : {100, 1'000, 10'000, 100'000}) b->Args({size, 0});
}
void indexed_and_scanned(benchmark::internal::Benchmark* b) {
  indexed(b);
  for (const std::int64_t size : {100, 1'000, 10'000, 100'000}) b->Args({size, 1});
}

// The additions come last: they grow the libraries the others read.
BENCHMARK(open_library)->Apply(indexed);
BENCHMARK(find_asset_by_url)->Apply(indexed_and_scanned);
BENCHMARK(list_references)->Apply(indexed);
BENCHMARK(fetch_all)->Apply(indexed);
BENCHMARK(fetch_all_refused)
    ->ArgNames({"references", "scan"})
    ->Args({10'000, 0})
    ->Args({100'000, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(add_reference)->Apply(indexed_and_scanned);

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
