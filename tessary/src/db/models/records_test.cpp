/*
 * Drives the Asset, Reference and Snapshot records through their public parse, serialize and debug
 * functions. It checks the exact JSON written, round trips, keys in any order, and the first
 * fault's exact message on each kind of bad input. The helpers build whole records from the
 * required keys, so each case changes one field. The cases rely on the table order of the fields:
 * writing follows it, the first missing required key reported follows it, and array form lists
 * values in it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "tessary/db/models/model.h"
#include "testing/sample_records.h"

namespace tessary::db::models {
namespace {

constexpr std::string_view U1 = "6f1c2b4e-8d3a-4c57-9e21-0b7a5d93c4f8";
constexpr std::string_view U2 = "0c9d7e21-5b4a-4f3e-a1d2-93e8c6b7f405";
constexpr std::string_view NIL = "00000000-0000-0000-0000-000000000000";

using testing::full_asset;
using testing::parsed_uuid;

// Wraps text in quotes without escaping, which suffices for the UUIDs it is used on.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// An asset object with the required keys and `extra` spliced in after "url".
std::string asset_text(std::string_view extra) {
  // Holds exactly the required keys, so an empty extra parses. Because extra follows "url", an
  // extra "url" key is a duplicate.
  return "{\"key\":" + quoted(U1) + ",\"url\":\"x.mp4\"" + std::string(extra) +
         ",\"date_created\":1,\"date_modified\":2,\"date_last_accessed\":3}";
}

std::string snapshot_text(std::string_view state_and_tries) {
  // State and tries come from the caller, so one case can leave state out or repeat it.
  return "{\"asset_uuid\":" + quoted(U1) + ",\"transformation_uuid\":" + quoted(NIL) + "," +
         std::string(state_and_tries) + ",\"date_created\":1,\"date_modified\":2,\"date_last_accessed\":3}";
}

TEST(asset, a_new_one_is_written_with_all_17_keys_in_order_and_nulls) {
  // create leaves every optional metadata field null and stamps all three dates with the one
  // timestamp. Each backslash in the path is written doubled.
  const Asset asset = Asset::create(parsed_uuid(U1), "C:\\Media\\a b.mp4", 1700000000);
  EXPECT_EQ(to_json(asset),
            "{\"key\":\"6f1c2b4e-8d3a-4c57-9e21-0b7a5d93c4f8\",\"url\":\"C:\\\\Media\\\\a b.mp4\","
            "\"width\":null,\"height\":null,\"fps\":null,\"duration\":null,"
            "\"num_audio_channel\":null,\"codec_type\":null,\"artist\":null,\"title\":null,"
            "\"rotation\":null,\"media_type\":null,\"supports_hw_decode\":null,"
            "\"has_alpha\":null,\"date_created\":1700000000,\"date_modified\":1700000000,"
            "\"date_last_accessed\":1700000000}");
  // Reading the written text must give a record equal to the one written.
  EXPECT_EQ(parse_asset(to_json(asset)), asset);
}

TEST(asset, full_metadata_survives_a_round_trip_with_raw_utf8) {
  Asset asset = full_asset(parsed_uuid(U2), "/media/Ünïcode \"quoted\".mov", 5);
  asset.artist = "Björk";
  asset.title = "Jóga\n";
  // Raw UTF-8 is written unescaped, while the newline is escaped. fps appears in its shortest f32
  // form, 29.97, and media_type by its name.
  const std::string json = to_json(asset);
  EXPECT_NE(json.find("\"artist\":\"Björk\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"title\":\"Jóga\\n\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"fps\":29.97,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"media_type\":\"Video\""), std::string::npos) << json;
  EXPECT_EQ(parse_asset(json), asset);
}

TEST(asset, reads_keys_in_any_order_skipping_unknown_and_repeated_ones) {
  // Before the key compare, whitespace around tokens is skipped and keys are unescaped. The
  // unknown "zzz" appears twice, yet only known keys count as duplicates.
  const std::string text =
      // Keys compare after unescaping: "\u0075rl" is "url".
      " {\n \"date_last_accessed\" : 3 , \"zzz\" : {\"a\":[1,{\"b\":null}]}, \"\\u0075rl\":\"x.mp4\","
      "\"zzz\":\"again\",\"date_modified\":2,\"key\":" +
      quoted(U1) + ",\"date_created\":1}\r\n";
  const auto asset = parse_asset(text);
  ASSERT_TRUE(asset) << asset.error().message;
  EXPECT_EQ(asset->key, parsed_uuid(U1));
  EXPECT_EQ(asset->url, "x.mp4");
  EXPECT_EQ(asset->date_created, 1u);
  EXPECT_EQ(asset->date_modified, 2u);
  EXPECT_EQ(asset->date_last_accessed, 3u);
  EXPECT_FALSE(asset->width || asset->fps || asset->artist || asset->media_type);
  // Writing follows the table, not the input: "key" comes first again and the unknown keys are
  // dropped.
  const std::string written = to_json(*asset);
  EXPECT_TRUE(written.starts_with("{\"key\":")) << written;
  EXPECT_EQ(written.find("zzz"), std::string::npos);
}

TEST(asset, value_forms_read_and_fail_with_their_messages) {
  struct Case {
    std::string extra;
    std::string_view error;  // empty: reads
  };
  const Case cases[] = {
      {",\"media_type\":{\"Video\":null}", ""},
      {",\"media_type\":null", ""},
      {",\"media_type\":\"video\"", "unknown variant `video`, expected one of `Unknown`, `Audio`, `Image`, `Video`"},
      {",\"media_type\":3", "expected value"},
      {",\"media_type\":{}", "expected value"},
      {",\"media_type\":{\"Video\":null,\"Audio\":null}", "expected value"},
      {",\"media_type\":{\"Video\":1}", "invalid type: integer `1`, expected unit"},
      {",\"media_type\":{1:null}", "invalid type: integer `1`, expected variant identifier"},
      {",\"media_type\":{true:null}", "invalid type: boolean `true`, expected variant identifier"},
      {",\"media_type\":{\"Video\":null,}", "expected value"},
      {",\"media_type\":{\"Video\":null \"Audio\"}", "expected value"},
      {",\"media_type\":{\"Video\" null}", "expected `:`"},
      {",\"media_type\":{\"Vid\u00e9o\u0301\u00a0\":null}",
       "unknown variant `Vid\u00e9o\u0301\u00a0`, expected one of `Unknown`, `Audio`, `Image`, `Video`"},
      {",\"width\":-0", ""},
      {",\"rotation\":-0", ""},
      {",\"width\":-0.0", "invalid type: floating point `-0.0`, expected u32"},
      {",\"fps\":30", ""},
      {",\"fps\":\"30\"", "invalid type: string \"30\", expected f32"},
      {",\"fps\":\"a\u00ad\ue000e\u0301\"", "invalid type: string \"a\\u{ad}\\u{e000}e\\u{301}\", expected f32"},
      {",\"width\":4294967295", ""},
      {",\"width\":4294967296", "invalid value: integer `4294967296`, expected u32"},
      {",\"width\":-1", "invalid value: integer `-1`, expected u32"},
      {",\"rotation\":-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {",\"rotation\":1.5", "invalid type: floating point `1.5`, expected i32"},
      {",\"has_alpha\":1", "invalid type: integer `1`, expected a boolean"},
      {",\"artist\":[]", "invalid type: sequence, expected a string"},
      {",\"url\":\"y\"", "duplicate field `url`"},
  };
  for (const Case& c : cases) {
    // Every case is a full asset with one spliced field, so any failure comes from that field
    // alone.
    const auto asset = parse_asset(asset_text(c.extra));
    if (c.error.empty()) {
      EXPECT_TRUE(asset) << c.extra << ": " << asset.error().message;
    } else {
      ASSERT_FALSE(asset) << c.extra;
      EXPECT_EQ(asset.error().message, c.error) << c.extra;
    }
  }
  EXPECT_EQ(parse_asset(asset_text(",\"media_type\":{\"Video\":null}"))->media_type, MediaType::Video);
  EXPECT_EQ(parse_asset(asset_text(",\"fps\":30"))->fps, 30.0f);
  EXPECT_EQ(parse_asset(asset_text(",\"width\":-0"))->width, 0u);
  EXPECT_EQ(parse_asset(asset_text(",\"rotation\":-0"))->rotation, 0);
  // A float field keeps the sign of an integer zero.
  EXPECT_TRUE(std::signbit(*parse_asset(asset_text(",\"fps\":-0"))->fps));
}

TEST(asset, integers_beyond_64_bits_are_named_by_their_digits) {
  // `extra` replaces the first date, so that a u64 field sees the number too.
  struct Case {
    std::string fields;
    std::string_view error;  // empty: reads
  };
  const Case cases[] = {
      {"\"date_created\":18446744073709551616", "invalid value: integer `18446744073709551616`, expected u64"},
      {"\"date_created\":-1", "invalid value: integer `-1`, expected u64"},
      {"\"date_created\":-9223372036854775809", "invalid value: integer `-9223372036854775809`, expected u64"},
      {"\"width\":18446744073709551616,\"date_created\":1",
       "invalid value: integer `18446744073709551616`, expected u32"},
      {"\"rotation\":-9223372036854775809,\"date_created\":1",
       "invalid value: integer `-9223372036854775809`, expected i32"},
      {"\"rotation\":123456789012345678901234567890123456789012345678901234567890,\"date_created\":1",
       "invalid value: integer `123456789012345678901234567890123456789012345678901234567890`, expected i32"},
      {"\"artist\":-18446744073709551616,\"date_created\":1",
       "invalid type: integer `-18446744073709551616`, expected a string"},
      {"\"fps\":18446744073709551616,\"date_created\":1", ""},
      {"\"fps\":1" + std::string(400, '0') + ",\"date_created\":1", "number out of range"},
      {"\"date_created\":1.8446744073709552e19", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
  };
  for (const Case& c : cases) {
    // c.fields must bring date_created, since the fixed text supplies only the other two dates.
    const std::string text =
        "{\"key\":" + quoted(U1) + ",\"url\":\"x.mp4\"," + c.fields + ",\"date_modified\":2,\"date_last_accessed\":3}";
    const auto asset = parse_asset(text);
    if (c.error.empty()) {
      EXPECT_TRUE(asset) << c.fields << ": " << asset.error().message;
    } else {
      ASSERT_FALSE(asset) << c.fields;
      EXPECT_EQ(asset.error().message, c.error) << c.fields;
    }
  }
  // A float field takes the nearest float of the long integer.
  const auto asset = parse_asset("{\"key\":" + quoted(U1) +
                                 ",\"url\":\"x\",\"fps\":18446744073709551616,\"date_created\":1,"
                                 "\"date_modified\":2,\"date_last_accessed\":3}");
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->fps, 18446744073709551616.0f);
}

TEST(asset, whole_record_faults_name_the_record_or_field) {
  struct Case {
    std::string text;
    std::string_view error;
  };
  const Case cases[] = {
      {"{\"key\":" + quoted(U1) +
           ",\"date_created\":1,\"date_modified\":2,"
           "\"date_last_accessed\":3}",
       "missing field `url`"},
      {"{\"key\":" + quoted(U1) + ",\"url\":\"x\"}", "missing field `date_created`"},
      {"{\"key\":null,\"url\":\"x\"}", "invalid type: null, expected a UUID string"},
      {"{\"key\":" + quoted(U1) + ",\"url\":5}", "invalid type: integer `5`, expected path string"},
      {"\"asset\"", "invalid type: string \"asset\", expected struct Asset"},
      {"[" + quoted(U1) + ",\"x\"]", "invalid length 2, expected struct Asset with 17 elements"},
      {asset_text("") + "\n", ""},
      {asset_text("") + " {}", "trailing characters"},
  };
  for (const Case& c : cases) {
    const auto asset = parse_asset(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(asset) << c.text;
    } else {
      ASSERT_FALSE(asset) << c.text;
      EXPECT_EQ(asset.error().message, c.error) << c.text;
      EXPECT_EQ(asset.error().line, 1u);
    }
  }
}

TEST(asset, a_non_finite_fps_is_written_as_null_and_reads_back_absent) {
  Asset asset = Asset::create(parsed_uuid(U1), "x", 1);
  // Both are written null and read back absent, so a non-finite value does not survive a round
  // trip as a value.
  asset.fps = std::numeric_limits<float>::quiet_NaN();
  asset.duration = std::numeric_limits<float>::infinity();
  const std::string json = to_json(asset);
  EXPECT_NE(json.find("\"fps\":null,\"duration\":null"), std::string::npos);
  const auto read = parse_asset(json);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->fps);
  EXPECT_FALSE(read->duration);
  // A number beyond single precision is infinite, hence written null.
  const auto huge = parse_asset(asset_text(",\"fps\":1e39"));
  ASSERT_TRUE(huge);
  EXPECT_TRUE(std::isinf(*huge->fps));
}

TEST(asset, a_url_that_is_not_utf8_cannot_be_serialized) {
  Asset asset = Asset::create(parsed_uuid(U1), "/media/\xff.mp4", 1);
  // serialize_asset checks that the url is UTF-8, which to_json does not. The error carries line
  // and column 0, since no text is being read.
  const auto json = serialize_asset(asset);
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error(), (JsonError{"path contains invalid UTF-8 characters", 0, 0}));
  asset.url = "/media/é.mp4";
  // With a valid url both functions give the same text.
  EXPECT_EQ(serialize_asset(asset), to_json(asset));
}

TEST(reference, is_one_line_of_159_bytes_and_reads_every_uuid_shape) {
  const Reference reference{parsed_uuid(U1), parsed_uuid(U2), Uuid::nil()};
  const std::string json = to_json(reference);
  // The 159 bytes: 7 for {"key":, 14 for ,"asset_uuid":, 23 for ,"transformation_uuid":, 38 for
  // each of the three quoted UUIDs, and 1 for the closing brace (7 + 14 + 23 + 3 × 38 + 1).
  EXPECT_EQ(json.size(), 159u);
  EXPECT_EQ(json, "{\"key\":" + quoted(U1) + ",\"asset_uuid\":" + quoted(U2) +
                      ",\"transformation_uuid\":" + quoted(NIL) + "}");

  // An array of three values in table order, each UUID in a different accepted shape: braced
  // uppercase, 32 bare hex digits, and a lowercase urn:uuid: prefix.
  const std::string shapes =
      "[\"{6F1C2B4E-8D3A-4C57-9E21-0B7A5D93C4F8}\",\"0c9d7e215b4a4f3ea1d293e8c6b7f405\","
      "\"urn:uuid:00000000-0000-0000-0000-000000000000\"]";
  EXPECT_EQ(parse_reference(shapes), reference);
  EXPECT_EQ(to_json(*parse_reference(shapes)), json);

  // Without "key", the fault is found at the closing brace, the last byte.
  const std::string keyless = "{\"asset_uuid\":" + quoted(U2) + ",\"transformation_uuid\":" + quoted(NIL) + "}";
  const auto missing = parse_reference(keyless);
  ASSERT_FALSE(missing);
  // Columns are one-based, so the closing brace as the last byte sits at column keyless.size().
  EXPECT_EQ(missing.error(), (JsonError{"missing field `key`", 1, keyless.size()}));
}

TEST(reference, array_form_must_have_exactly_three_elements) {
  const std::string a = quoted(U1);
  // Fewer than three values is a length error, but a fourth is reported as trailing characters.
  // The urn:uuid: prefix must be lowercase. A bare integer is refused before any UUID text is
  // parsed.
  const std::pair<std::string, std::string_view> cases[] = {
      {"[" + a + "," + a + "]", "invalid length 2, expected struct Reference with 3 elements"},
      {"[]", "invalid length 0, expected struct Reference with 3 elements"},
      {"[" + a + "," + a + "," + a + "," + a + "]", "trailing characters"},
      {"[" + a + "," + a + "," + a + ",]", "trailing comma"},
      {"[" + a + "," + a + ",]", "trailing comma"},
      {"[\"URN:UUID:" + std::string(U1) + "\"," + a + "," + a + "]",
       "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` "
       "followed by [0-9a-fA-F-], found `U` at 1"},
      {"[\"123\"," + a + "," + a + "]",
       "UUID parsing failed: invalid length: expected length 32 for simple format, found 3"},
      {"[1," + a + "," + a + "]", "invalid type: integer `1`, expected a UUID string"},
  };
  for (const auto& [text, error] : cases) {
    const auto reference = parse_reference(text);
    ASSERT_FALSE(reference) << text;
    EXPECT_EQ(reference.error().message, error) << text;
  }
}

TEST(reference, debug_text_shows_unquoted_hyphenated_uuids) {
  // Unlike the JSON form, the UUIDs appear without quotes, after field names without quotes.
  EXPECT_EQ(debug_reference(Reference{parsed_uuid(U1), parsed_uuid(U2), Uuid::nil()}),
            "Reference { key: 6f1c2b4e-8d3a-4c57-9e21-0b7a5d93c4f8, asset_uuid: "
            "0c9d7e21-5b4a-4f3e-a1d2-93e8c6b7f405, transformation_uuid: "
            "00000000-0000-0000-0000-000000000000 }");
}

TEST(snapshot, a_new_default_one_is_written_scheduled_with_nulls) {
  // create starts a snapshot as Scheduled with num_tries 0, null width, height and url, and all
  // dates set to the timestamp.
  const Snapshot snapshot = Snapshot::create(parsed_uuid(U1), Uuid::nil(), 42);
  EXPECT_EQ(to_json(snapshot), "{\"asset_uuid\":" + quoted(U1) + ",\"transformation_uuid\":" + quoted(NIL) +
                                   ",\"width\":null,\"height\":null,\"url\":null,\"state\":\"Scheduled\","
                                   "\"num_tries\":0,\"date_created\":42,\"date_modified\":42,"
                                   "\"date_last_accessed\":42}");
  EXPECT_EQ(parse_snapshot(to_json(snapshot)), snapshot);
}

TEST(snapshot, state_and_tries_read_and_fail_with_their_messages) {
  // num_tries is a u8: 255 fits, while 256 and the float 1.0 are refused. state is a required,
  // non-optional enum, so null gives "expected value" and a missing state is named. url, though
  // optional, still refuses an integer.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\"state\":\"Finished\",\"num_tries\":255", ""},
      {"\"state\":{\"Failed\":null},\"num_tries\":0", ""},
      {"\"state\":\"Scheduled\",\"num_tries\":256", "invalid value: integer `256`, expected u8"},
      {"\"state\":\"Scheduled\",\"num_tries\":1.0", "invalid type: floating point `1.0`, expected u8"},
      {"\"state\":\"Scheduled\",\"state\":\"Scheduled\",\"num_tries\":0", "duplicate field `state`"},
      {"\"state\":\"Paused\",\"num_tries\":0",
       "unknown variant `Paused`, expected one of `Scheduled`, `Finished`, `Failed`"},
      {"\"state\":null,\"num_tries\":0", "expected value"},
      {"\"num_tries\":0", "missing field `state`"},
      {"\"state\":\"Failed\",\"url\":7,\"num_tries\":0", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& [fields, error] : cases) {
    const auto snapshot = parse_snapshot(snapshot_text(fields));
    if (error.empty()) {
      EXPECT_TRUE(snapshot) << fields << ": " << snapshot.error().message;
    } else {
      ASSERT_FALSE(snapshot) << fields;
      EXPECT_EQ(snapshot.error().message, error) << fields;
    }
  }
  EXPECT_EQ(parse_snapshot(snapshot_text("\"state\":\"Finished\",\"num_tries\":255"))->num_tries, 255);
}

TEST(records, the_first_fault_in_reading_order_is_the_one_reported) {
  // A bad value before a duplicate, and a duplicate before a missing field.
  auto snapshot = parse_snapshot("{\"num_tries\":999,\"state\":\"A\",\"state\":\"B\"}");
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().message, "invalid value: integer `999`, expected u8");
  // The repeat is refused before its value is read, so the integer 1, itself a wrong type, is
  // never reported.
  snapshot = parse_snapshot("{\"state\":\"Failed\",\"state\":1}");
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().message, "duplicate field `state`");
  // A syntax fault after the last field still wins over a missing field.
  snapshot = parse_snapshot("{\"state\":\"Failed\" \"x\"}");
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().message, "expected `,` or `}`");
  // Column 19 is the opening quote of "x": "Failed" ends at 17 and a space fills 18.
  EXPECT_EQ(snapshot.error().column, 19u);
}

TEST(timestamp, is_now_in_whole_seconds) {
  // Both bounds are floored to whole seconds, as timestamp_now floors its reading, so a second
  // that ticks over between the calls still passes.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::uint64_t now = timestamp_now();
  const auto after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  EXPECT_GE(now, static_cast<std::uint64_t>(before.time_since_epoch().count()));
  EXPECT_LE(now, static_cast<std::uint64_t>(after.time_since_epoch().count()));
}

}  // namespace
}  // namespace tessary::db::models
