// Reading and writing the two heaviest stored records, side by side with a
// general-purpose JSON library reading and writing the same text. The table
// at the end gives our time over the library's for each pair (goal <= 1.0).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "tessary/db/models/model.h"

namespace {

using namespace tessary::db::models;
using pb::qk::data::Color;
using pb::qk::data::Direction;
using pb::qk::data::Effect;
using pb::qk::data::EffectColor;
using pb::qk::data::EffectDirection;
using pb::qk::data::EffectDouble;
using pb::qk::data::EffectFloat;
using pb::qk::data::EffectInt;
using pb::qk::data::EffectVariable;

Asset full_asset() {
  Asset a = Asset::create(parse_uuid("6f1c2b4e-8d3a-4c57-9e21-0b7a5d93c4f8").value(),
                          "/home/alice/Shows/Spring Gala 2024/Media/Assets/Camera A/clip_0042.mov", 1718000000);
  a.width = 3840;
  a.height = 2160;
  a.fps = 29.97f;
  a.duration = 184.266f;
  a.num_audio_channel = 2;
  a.codec_type = "prores";
  a.artist = "Björk Guðmundsdóttir";
  a.title = "Opening \"Overture\"";
  a.rotation = 90;
  a.media_type = MediaType::Video;
  a.supports_hw_decode = true;
  a.has_alpha = false;
  a.date_modified = 1718000123;
  a.date_last_accessed = 1718000456;
  return a;
}

Transformation five_effects() {
  Transformation t;
  t.key = parse_uuid("0c9d7e21-5b4a-4f3e-a1d2-93e8c6b7f405").value();
  const EffectVariable::Type types[] = {
      EffectInt{3, 0, -5, 10},
      EffectFloat{0.5f, 1.0f, 0.0f, 2.0f},
      EffectColor{Color{1.0f, 0.5f, 0.25f, 1.0f}, std::nullopt},
      EffectDirection{Direction::TopLeft, Direction::Center, 511},
      EffectDouble{0.1, 1e20, -3.5, 1e-7},
  };
  for (int i = 0; i < 5; ++i) {
    Effect e;
    e.uuid = pb::qk::data::Uuid{"effect-" + std::to_string(i)};
    e.enabled = i % 2 == 0;
    e.name = "Effect " + std::to_string(i);
    e.render_id = "com.example.render." + std::to_string(i);
    e.behavior_description = "Adjusts the picture";
    e.category = "Color";
    for (int k = 0; k < 3; ++k) {
      e.variables.push_back(EffectVariable{"variable" + std::to_string(k), "", types[(i + k) % 5]});
    }
    t.effects.push_back(std::move(e));
  }
  t.position = 12.5;
  t.width = 480;
  t.height = 270;
  t.rotation = -90;
  t.insets_top = 0.125f;
  t.insets_right = 1e-7f;
  t.flip_mode = FlipMode(FlipMode::BOTH);
  t.alpha_type = AlphaType::Premultiplied;
  t.use_default_native_rotation = true;
  t.date_created = t.date_modified = t.date_last_accessed = 1718000000;
  return t;
}

const std::string& asset_text() {
  static const std::string text = to_json(full_asset());
  return text;
}
const std::string& transformation_text() {
  static const std::string text = to_json(five_effects());
  return text;
}

void ours_read_asset(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_asset(asset_text()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(asset_text().size()));
}
void library_read_asset(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(asset_text()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(asset_text().size()));
}
void ours_write_asset(benchmark::State& state) {
  const Asset asset = full_asset();
  for (auto _ : state) benchmark::DoNotOptimize(to_json(asset));
}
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
  const Transformation transformation = five_effects();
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
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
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
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("asset text %zu bytes, transformation text %zu bytes\n", asset_text().size(),
              transformation_text().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
