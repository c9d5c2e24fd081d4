// Randomised records of every kind are written, read and written again: the
// second text must be the first, byte for byte, and the record read must be
// the record written (a non-finite optional float reads back absent).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "tessary/db/models/model.h"

namespace tessary::db::models {
namespace {

using namespace proto::qk::data;

// Draws every value from one mt19937_64 seeded by the caller, so a given seed always yields the
// same sequence of records and any failure can be replayed.
class RandomRecords {
 public:
  explicit RandomRecords(std::uint64_t seed) : random_(seed) {}

  Uuid uuid() {
    Uuid::Bytes bytes;
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random_());
    // The 16 random bytes are drawn even when the coin picks the nil uuid (one time in eight), so
    // the stream advances the same way in both cases.
    return coin(8) ? Uuid::nil() : Uuid(bytes);
  }

  // Texts mixing ASCII, escapes, control characters and multi-byte UTF-8.
  std::string text() {
    static const std::string_view pieces[] = {"a",    "Z",    " ",    "\\", "\"", "/", "\n", "\t",
                                              "\x01", "\x1f", "\x7f", "é",  "€",  "😀", "C:", "ü"};
    std::string out;
    // The length counts pieces, 0 to 11 of them, not bytes: the emoji piece alone adds four bytes
    // of UTF-8.
    const int length = static_cast<int>(random_() % 12);
    for (int i = 0; i < length; ++i) out += pieces[random_() % std::size(pieces)];
    return out;
  }

  // Any bit pattern: subnormals, huge and tiny exponents, NaN, infinities.
  float any_f32() {
    // Reinterpreting 32 random bits also yields NaNs and infinities; only fps and duration take
    // these values, and as_read_back predicts how they come back.
    const auto bits = static_cast<std::uint32_t>(random_());
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  float finite_f32() {
    float value = any_f32();
    // Required floats must read back equal, and NaN never compares equal to itself, so a
    // non-finite draw becomes 0.5 rather than being drawn again.
    return std::isfinite(value) ? value : 0.5f;
  }
  double finite_f64() {
    const std::uint64_t bits = random_();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // Same replacement for doubles, with -0.0 as the substitute.
    return std::isfinite(value) ? value : -0.0;
  }

  template <class T>
  std::optional<T> maybe(T value) {
    // Empty one time in three. The value argument is already built when coin runs, so each call
    // takes the same draws whichever way it lands.
    return coin(3) ? std::nullopt : std::optional<T>(std::move(value));
  }
  // Holds with a chance of 1 in one_in; one_in must be positive.
  bool coin(int one_in) { return random_() % static_cast<std::uint64_t>(one_in) == 0; }
  std::uint64_t u64() { return random_(); }
  std::int32_t i32() { return static_cast<std::int32_t>(random_()); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(random_()); }

  Asset asset() {
    Asset a = Asset::create(uuid(), text(), u64());
    a.width = maybe(u32());
    a.height = maybe(u32());
    a.fps = maybe(any_f32());
    a.duration = maybe(any_f32());
    a.num_audio_channel = maybe(u32());
    a.codec_type = maybe(text());
    a.artist = maybe(text());
    a.title = maybe(text());
    a.rotation = maybe(i32());
    a.media_type = maybe(static_cast<MediaType>(random_() % 4));
    a.supports_hw_decode = maybe(coin(2));
    a.has_alpha = maybe(coin(2));
    a.date_modified = u64();
    a.date_last_accessed = u64();
    return a;
  }

  Snapshot snapshot() {
    Snapshot s = Snapshot::create(uuid(), uuid(), u64());
    s.width = maybe(u32());
    s.height = maybe(u32());
    s.url = maybe(text());
    s.state = static_cast<SnapshotState>(random_() % 3);
    // Truncation to 8 bits covers every value from 0 to 255.
    s.num_tries = static_cast<std::uint8_t>(random_());
    return s;
  }

  Color color() { return Color{finite_f32(), finite_f32(), finite_f32(), finite_f32()}; }

  EffectVariable variable() {
    // The type starts empty and stays so in case 0, one draw in six; each other case fills one
    // alternative.
    EffectVariable v{text(), text(), {}};
    switch (random_() % 6) {
      case 1: v.type = EffectInt{i32(), i32(), i32(), i32()}; break;
      case 2: v.type = EffectFloat{finite_f32(), finite_f32(), finite_f32(), finite_f32()}; break;
      case 3: v.type = EffectColor{maybe(color()), maybe(color())}; break;
      // Any int32 is cast to Direction, so arbitrary 32-bit values reach both Direction fields.
      case 4: v.type = EffectDirection{static_cast<Direction>(i32()), static_cast<Direction>(i32()), u32()}; break;
      case 5: v.type = EffectDouble{finite_f64(), finite_f64(), finite_f64(), finite_f64()}; break;
      default: break;
    }
    return v;
  }

  Transformation transformation() {
    Transformation t;
    t.key = uuid();
    const int effects = static_cast<int>(random_() % 4);
    for (int i = 0; i < effects; ++i) {
      Effect e;
      // The effect uuid wraps free text, not a parsed Uuid, so any string must survive the round
      // trip.
      e.uuid = maybe(proto::qk::data::Uuid{text()});
      e.enabled = coin(2);
      e.name = text();
      e.render_id = text();
      e.behavior_description = text();
      e.category = text();
      const int variables = static_cast<int>(random_() % 4);
      for (int k = 0; k < variables; ++k) e.variables.push_back(variable());
      t.effects.push_back(std::move(e));
    }
    t.position = finite_f64();
    t.width = u32();
    t.height = u32();
    t.rotation = i32();
    t.insets_top = finite_f32();
    t.insets_left = finite_f32();
    t.insets_right = finite_f32();
    t.insets_bottom = finite_f32();
    // coin draws first; then either any 32 bits, so flag bits with no name occur, or a value 0 to
    // 3 that uses only the two low bits.
    t.flip_mode = FlipMode(coin(2) ? u32() : u32() % 4);
    t.alpha_type = static_cast<AlphaType>(random_() % 3);
    t.use_default_native_rotation = coin(2);
    t.date_created = u64();
    t.date_modified = u64();
    t.date_last_accessed = u64();
    return t;
  }

 private:
  // The single source of randomness; every generator method advances it.
  std::mt19937_64 random_;
};

// What a record is expected to read back as: non-finite optional floats are
// written as null.
Asset as_read_back(Asset asset) {
  // Only fps and duration come from any_f32; every other float in these records is forced finite,
  // so no other field needs adjusting.
  for (auto* field : {&asset.fps, &asset.duration}) {
    if (*field && !std::isfinite(**field)) field->reset();
  }
  return asset;
}

// Writes record, reads that text back, compares the result with expected, then writes the parsed
// record again and requires the exact first text. The failure message calls read.error() only when
// the ASSERT fails, which is exactly when read holds an error.
template <class Record, class Parse>
void expect_stable(const Record& record, const Record& expected, Parse parse) {
  const std::string first = to_json(record);
  const auto read = parse(first);
  ASSERT_TRUE(read) << first << "\n" << read.error().message << " at " << read.error().column;
  EXPECT_EQ(*read, expected) << first;
  // Byte equality catches output that is not a fixed point of read-then-write, even when the two
  // records compare equal.
  EXPECT_EQ(to_json(*read), first);
}

TEST(round_trip, random_records_write_read_and_write_to_the_same_bytes) {
  // A fixed seed makes every run draw the same 2000 batches of records.
  RandomRecords random(20240611);
  for (int i = 0; i < 2000; ++i) {
    const Asset asset = random.asset();
    expect_stable(asset, as_read_back(asset), parse_asset);
    const Snapshot snapshot = random.snapshot();
    expect_stable(snapshot, snapshot, parse_snapshot);
    // Reference has no generator method; its three uuids, each nil one time in eight, are drawn
    // here.
    const Reference reference{random.uuid(), random.uuid(), random.uuid()};
    expect_stable(reference, reference, parse_reference);
    const Transformation transformation = random.transformation();
    expect_stable(transformation, transformation, parse_transformation);
    // Stops after the first iteration that failed, so one fault is not reported up to 2000 times.
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace tessary::db::models
