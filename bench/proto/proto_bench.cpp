// Our codec side by side with libprotobuf's generated code on the two
// messages that dominate traffic: the reply to Start (an item list of 100
// items with media details) and the child's Request with a five-effect
// transformation. After the runs, each pair is summarised as our time over
// libprotobuf's (below 1.0: we are faster).
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "proto/codec.h"

#include "pictory.pb.h"
#include "tessary.pb.h"

namespace {

namespace data = proto::qk::data;
namespace pic = proto::pictory;
namespace tes = proto::tessary;

// Builds a ServerMessage carrying a Start reply of 100 items. Each item's id is a fixed prefix
// followed by 1000 + i, so ids end in 1000 through 1099. Every fourth item (i = 0, 4, 8…) has
// rotation -90 and the rest have 0, so both values of that field get encoded.
tes::ServerMessage item_list_reply() {
  tes::ItemList list;
  for (int i = 0; i < 100; ++i) {
    // Duration grows by one second per item (12.5, 13.5, …), so no two items carry the same float.
    pic::MediaInfo info{.url = "/home/user/Shows/Episode 12/Assets/clip_" + std::to_string(i) + ".mp4",
                        .width = 1920,
                        .height = 1080,
                        .fps = 29.97f,
                        .duration = 12.5f + static_cast<float>(i),
                        .num_audio_channels = 2,
                        .codec = "h264",
                        .artist = "Camera A",
                        .title = "Take " + std::to_string(i),
                        .rotation = i % 4 == 0 ? -90 : 0,
                        .content_type = pic::ContentType::Video,
                        .has_alpha_channel = false,
                        .supports_hw_decode = true};
    list.items.push_back(tes::Item{"0f8fad5b-d9cb-469f-a165-70867728" + std::to_string(1000 + i),
                                   tes::MediaDetails{std::move(info),
                                                     "/home/user/Shows/Episode 12/Thumbnails/0f8fad5b-d9cb-469f-a165-"
                                                     "70867728950e-00000000-0000-0000-0000-000000000000.jpg"}});
  }
  return tes::ServerMessage{
      tes::ReplyEnvelope{tes::Header{"request-1"}, tes::ResponseBody{tes::ResponseBody::Start{std::move(list)}}}};
}

// Builds a child Request whose transformation holds five effects. Each effect has four variables
// of different kinds (float, int, colour and direction), so one message exercises each of those
// variant cases.
pic::Request transformed_request() {
  data::Transformation t{.position = 2.5f,
                         .rotation = -90,
                         .width = 480,
                         .height = 270,
                         .insets_top = 4,
                         .insets_left = 2,
                         .flip_horizontally = true,
                         .alpha_type = data::AlphaMode::Straight};
  // Each effect gets its own uuid, name and render id from i, so the five effects are encoded as
  // distinct strings.
  for (int i = 0; i < 5; ++i) {
    data::Effect effect{.uuid = data::Uuid{"effect-" + std::to_string(i)},
                        .enabled = true,
                        .name = "Effect " + std::to_string(i),
                        .render_id = "fx.render." + std::to_string(i),
                        .behavior_description = "Adjusts the picture",
                        .category = "Colour",
                        .variables = {}};
    effect.variables.push_back({"amount", "strength", data::EffectFloat{0.5f, 0.25f, 0.0f, 1.0f}});
    effect.variables.push_back({"radius", "pixels", data::EffectInt{3, 1, 0, 10}});
    effect.variables.push_back(
        {"tint", "colour", data::EffectColor{data::Color{1.0f, 0.5f, 0.0f, 1.0f}, data::Color{0, 0, 0, 1}}});
    effect.variables.push_back(
        {"anchor", "where", data::EffectDirection{data::Direction::Left, data::Direction::Center, 511}});
    t.effects.push_back(std::move(effect));
  }
  return pic::Request{"/home/user/Shows/Episode 12/Assets/clip.mp4", "/home/user/Shows/Episode 12/Thumbnails/x.jpg",
                      std::move(t)};
}

// Only proto::encode is timed, because the message is built once outside the loop. Each pass makes
// a new byte buffer, and its data pointer goes to DoNotOptimize so the encoding cannot be dropped.
template <class Ours>
void encode_ours(benchmark::State& state, const Ours& message) {
  for (auto _ : state) {
    auto bytes = proto::encode(message);
    benchmark::DoNotOptimize(bytes.data());
  }
}

template <class Ours>
void decode_ours(benchmark::State& state, const Ours& message) {
  // Encodes once before the loop, so only decoding is timed; each pass decodes the same bytes into
  // a fresh result.
  const auto bytes = proto::encode(message);
  for (auto _ : state) {
    auto decoded = proto::decode<Ours>(bytes);
    benchmark::DoNotOptimize(decoded);
  }
}

// The peer message is filled by parsing our own encoding, so both codecs serialise the same
// content. This parse happens once, before the loop, so only SerializeAsString is timed.
template <class Peer, class Ours>
void encode_peer(benchmark::State& state, const Ours& message) {
  const auto bytes = proto::encode(message);
  Peer peer;
  peer.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
  for (auto _ : state) {
    std::string out = peer.SerializeAsString();
    benchmark::DoNotOptimize(out.data());
  }
}

template <class Peer, class Ours>
void decode_peer(benchmark::State& state, const Ours& message) {
  const auto bytes = proto::encode(message);
  // A new Peer is built on each pass, so libprotobuf's time includes creating and destroying the
  // message, as decode_ours includes making its result.
  for (auto _ : state) {
    Peer peer;
    benchmark::DoNotOptimize(peer.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
  }
}

// Remembers each run's time so that pairs can be compared at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Stores each run's adjusted CPU time under its name, where a later run of the same name
  // overwrites an earlier one. It then prints as the console reporter would.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // For each "ours/" name, strips the five-character prefix and looks up the "libprotobuf/" run
  // with the same remainder. A pair is skipped when the peer is absent or its time is zero or
  // less, which avoids dividing by zero. For example, 2.0 over 4.0 prints 0.50.
  void print_ratios() const {
    std::printf("\nour time / libprotobuf's (goal <= 1.0):\n");
    for (const auto& [name, ours] : times_) {
      if (!name.starts_with("ours/")) continue;
      const auto peer = times_.find("libprotobuf/" + name.substr(5));
      if (peer == times_.end() || peer->second <= 0) continue;
      std::printf("  %-28s %.2f\n", name.substr(5).c_str(), ours / peer->second);
    }
  }

 private:
  // The std::map keeps names sorted, so the ratios print in alphabetical order.
  std::map<std::string, double> times_;
};

}  // namespace

// Every benchmark is named "ours/X" or "libprotobuf/X" with the same X for a pair, which is what
// print_ratios matches on.
int main(int argc, char** argv) {
  const tes::ServerMessage reply = item_list_reply();
  const pic::Request request = transformed_request();
  benchmark::RegisterBenchmark("ours/encode_item_list_reply", encode_ours<tes::ServerMessage>, reply);
  benchmark::RegisterBenchmark("libprotobuf/encode_item_list_reply",
                               encode_peer<::tessary::ServerMessage, tes::ServerMessage>, reply);
  benchmark::RegisterBenchmark("ours/decode_item_list_reply", decode_ours<tes::ServerMessage>, reply);
  benchmark::RegisterBenchmark("libprotobuf/decode_item_list_reply",
                               decode_peer<::tessary::ServerMessage, tes::ServerMessage>, reply);
  benchmark::RegisterBenchmark("ours/encode_effect_request", encode_ours<pic::Request>, request);
  benchmark::RegisterBenchmark("libprotobuf/encode_effect_request", encode_peer<::pictory::Request, pic::Request>,
                               request);
  benchmark::RegisterBenchmark("ours/decode_effect_request", decode_ours<pic::Request>, request);
  benchmark::RegisterBenchmark("libprotobuf/decode_effect_request", decode_peer<::pictory::Request, pic::Request>,
                               request);
  // Initialize removes the library's own flags from argv; any left over are reported and end the
  // program with 1 before anything runs.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Runs only after RunSpecifiedBenchmarks has returned, so every run's time has been recorded by
  // then.
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
