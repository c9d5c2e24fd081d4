// Reading and writing the two heaviest stored records, side by side with a
// general-purpose JSON library reading and writing the same text. The table
// at the end gives our time over the library's for each pair (goal <= 1.0).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "tessary/db/models/model.h"
#include "testing/sample_records.h"

namespace {

using namespace tessary::db::models;
using tessary::db::testing::full_asset;
using tessary::db::testing::full_transformation;

// Built once, on first call, so producing the input text stays out of every timed loop; main asks
// for both sizes before any benchmark runs, so the build never falls inside a measurement.
const std::string& asset_text() {
  static const std::string text = to_json(full_asset());
  return text;
}
const std::string& transformation_text() {
  static const std::string text = to_json(full_transformation());
  return text;
}

// Bytes processed is iterations times the text's length, so the read figures of ours and of the
// library can be compared as throughput.
void ours_read_asset(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_asset(asset_text()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(asset_text().size()));
}
void library_read_asset(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(asset_text()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(asset_text().size()));
}
// The record is built before the loop, so only turning it into text is timed; the write benchmarks
// report time alone, with no byte count.
void ours_write_asset(benchmark::State& state) {
  const Asset asset = full_asset();
  for (auto _ : state) benchmark::DoNotOptimize(to_json(asset));
}
// The library writes its own tree parsed from the same text, so both sides write the same content;
// the parse stays outside the timed loop.
void library_write_asset(benchmark::State& state) {
  const nlohmann::json json = nlohmann::json::parse(asset_text());
  for (auto _ : state) benchmark::DoNotOptimize(json.dump());
}
void ours_read_transformation(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_transformation(transformation_text()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(transformation_text().size()));
}
void library_read_transformation(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(transformation_text()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(transformation_text().size()));
}
void ours_write_transformation(benchmark::State& state) {
  const Transformation transformation = full_transformation();
  for (auto _ : state) benchmark::DoNotOptimize(to_json(transformation));
}
void library_write_transformation(benchmark::State& state) {
  const nlohmann::json json = nlohmann::json::parse(transformation_text());
  for (auto _ : state) benchmark::DoNotOptimize(json.dump());
}

BENCHMARK(ours_read_asset);
BENCHMARK(library_read_asset);
BENCHMARK(ours_write_asset);
BENCHMARK(library_write_asset);
BENCHMARK(ours_read_transformation);
BENCHMARK(library_read_transformation);
BENCHMARK(ours_write_transformation);
BENCHMARK(library_write_transformation);

// Prints the usual table, then our time over the library's for each pair.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps each run's adjusted real time under its benchmark name; a later run with the same name
  // overwrites an earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  // Divides our time by the library's for each pair, so ours at 2.0 µs against 4.0 µs prints
  // 0.500; a pair with either side absent, for example filtered out on the command line, prints
  // nothing.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nour time / library time (goal <= 1.0)\n");
    for (const char* pair : {"read_asset", "write_asset", "read_transformation", "write_transformation"}) {
      const auto ours = times_.find(std::string("ours_") + pair);
      const auto library = times_.find(std::string("library_") + pair);
      if (ours == times_.end() || library == times_.end()) continue;
      std::printf("  %-22s %.3f\n", pair, ours->second / library->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Any argument the benchmark library did not take ends the program with status 1 before anything
  // runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("asset text %zu bytes, transformation text %zu bytes\n", asset_text().size(),
              transformation_text().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
