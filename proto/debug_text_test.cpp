/*
 * Pins the exact debug text. It covers shortest round-trip floats at each width and the quoting
 * and escaping of strings, including non-printing Unicode. It also covers the layout of messages
 * with labels, optional fields, oneofs, lists, enums with and without names, and requests.
 */
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "proto/debug_text.h"

namespace {

using namespace proto::qk::data;
using proto::pictory::Request;

// One number at both widths, which must print the same text.
struct FloatCase {
  float single;
  double twice;
  std::string expected;
};

TEST(debug_text, floats_and_doubles_print_in_the_shortest_form) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Whole numbers keep ".0". 1e15 and 7e10 are still written out in full and 0.0001 stays fixed,
  // while 1e16 and 1e-5 switch to exponent form with no "+" and no leading zeros.
  const std::vector<FloatCase> cases = {
      {480.0f, 480.0, "480.0"},
      {1e-5f, 1e-5, "1e-5"},
      {1e16f, 1e16, "1e16"},
      {-0.0f, -0.0, "-0.0"},
      {nan, nan, "NaN"},
      {inf, inf, "inf"},
      {-inf, -inf, "-inf"},
      {0.0f, 0.0, "0.0"},
      {1.0f, 1.0, "1.0"},
      {-1.0f, -1.0, "-1.0"},
      {0.25f, 0.25, "0.25"},
      {0.0001f, 0.0001, "0.0001"},
      {2.5e-7f, 2.5e-7, "2.5e-7"},
      {0.1f, 0.1, "0.1"},
      {-1.5e20f, -1.5e20, "-1.5e20"},
      {123456.5f, 123456.5, "123456.5"},
      {1e15f, 1e15, "1000000000000000.0"},
      {7e10f, 7e10, "70000000000.0"},
  };
  for (const auto& c : cases) {
    // The other three fields default to zero and print as 0.0.
    EXPECT_EQ(debug_text(EffectFloat{.value = c.single}),
              "EffectFloat { value: " + c.expected + ", default_value: 0.0, min: 0.0, max: 0.0 }");
    EXPECT_EQ(debug_text(EffectDouble{.value = c.twice}),
              "EffectDouble { value: " + c.expected + ", default_value: 0.0, min: 0.0, max: 0.0 }");
  }
  // Each at its own precision.
  EXPECT_EQ(debug_text(EffectFloat{.value = std::numeric_limits<float>::max()}),
            "EffectFloat { value: 3.4028235e38, default_value: 0.0, min: 0.0, max: 0.0 }");
  // 0.1f widened to double keeps the float's binary value, so at double precision it needs
  // seventeen digits.
  EXPECT_EQ(debug_text(EffectDouble{.value = static_cast<double>(0.1f)}),
            "EffectDouble { value: 0.10000000149011612, default_value: 0.0, min: 0.0, max: 0.0 }");
  // The shortest digits that read back, not the binary value's exact digits.
  EXPECT_EQ(debug_text(EffectFloat{.value = 4294967296.0f}),
            "EffectFloat { value: 4294967300.0, default_value: 0.0, min: 0.0, max: 0.0 }");
  // 4294967296.0f printed as 4294967300.0 because those are the shortest digits that read back as
  // that float; as a double the number has no shorter round-trip digits, so all ten appear.
  EXPECT_EQ(debug_text(EffectDouble{.value = 4294967296.0}),
            "EffectDouble { value: 4294967296.0, default_value: 0.0, min: 0.0, max: 0.0 }");
}

TEST(debug_text, texts_are_quoted_and_escaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Shows\\a.mp4", R"("C:\\Shows\\a.mp4")"},
      {"say \"hi\"\t\r\n", R"("say \"hi\"\t\r\n")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\x01\x7f", R"("\u{1}\u{7f}")"},
      {"e\xcc\x81", R"("e\u{301}")"},                                              // combining acute accent
      {"caf\xc3\xa9 \xf0\x9f\x8e\xac", "\"caf\xc3\xa9 \xf0\x9f\x8e\xac\""},        // printable as they are
      {"\xe2\x80\x8b", R"("\u{200b}")"},                                           // zero-width space
      {"\u0928\u0947\u092a\u093e\u0932", "\"\u0928\\u{947}\u092a\u093e\u0932\""},  // a vowel sign combines
      {"a\u00a0b\u3000c", R"("a\u{a0}b\u{3000}c")"},                               // spaces other than U+0020
      {"\u00ad\ue000\u0378", R"("\u{ad}\u{e000}\u{378}")"},                        // format, private use, unassigned
      {"'", "\"'\""},
  };
  for (const auto& [text, expected] : cases) {
    // Uuid has one string field, so each case shows the escaping alone.
    EXPECT_EQ(debug_text(Uuid{text}), "Uuid { string: " + expected + " }") << expected;
  }
}

TEST(debug_text, messages_print_their_labels_options_lists_and_enums) {
  // The set option prints Some(...) around its nested message, and the empty one prints None.
  EXPECT_EQ(debug_text(EffectColor{Color{1.0f, 0.5f, 0.0f, 1.0f}, std::nullopt}),
            "EffectColor { color: Some(Color { red: 1.0, green: 0.5, blue: 0.0, alpha: 1.0 }), default_color: None }");
  // Direction 3 has no name and prints as its number; 511 also prints as a number.
  EXPECT_EQ(debug_text(EffectDirection{Direction::TopLeft, static_cast<Direction>(3), 511}),
            "EffectDirection { direction: TopLeft, default_direction: 3, available_directions: 511 }");
  // An unset oneof prints None under its label r#type, as the schema names it.
  EXPECT_EQ(debug_text(EffectVariable{"v", "", {}}), R"(EffectVariable { name: "v", description: "", r#type: None })");
  EXPECT_EQ(
      debug_text(EffectVariable{"", "", EffectInt{3, 1, 0, 10}}),
      R"(EffectVariable { name: "", description: "", r#type: Some(Int(EffectInt { value: 3, default_value: 1, min: 0, max: 10 })) })");
  // Unset string fields print as "", and each of the two default variables prints in full.
  EXPECT_EQ(debug_text(Effect{.uuid = Uuid{"x"}, .enabled = true, .variables = {{}, {}}}),
            R"(Effect { uuid: Some(Uuid { string: "x" }), enabled: true, name: "", render_id: "", )"
            R"(behavior_description: "", category: "", variables: [)"
            R"(EffectVariable { name: "", description: "", r#type: None }, )"
            R"(EffectVariable { name: "", description: "", r#type: None }] })");

  const Transformation shown{.position = -1.0f,
                             .width = 480,
                             .height = 270,
                             .alpha_type = AlphaMode::Straight,
                             .use_default_native_rotation = true};
  EXPECT_EQ(debug_text(shown),
            "Transformation { effects: [], position: -1.0, rotation: 0, width: 480, height: 270, insets_top: 0.0, "
            "insets_left: 0.0, insets_right: 0.0, insets_bottom: 0.0, flip_horizontally: false, "
            "flip_vertically: false, alpha_type: Straight, use_default_native_rotation: true }");
  // A default Transformation's alpha_type prints as Unknown.
  EXPECT_NE(debug_text(Transformation{}).find("alpha_type: Unknown"), std::string::npos);
  // An alpha mode with no name prints its number.
  EXPECT_NE(debug_text(Transformation{.alpha_type = static_cast<AlphaMode>(7)}).find("alpha_type: 7,"),
            std::string::npos);
  // rotation prints signed, and width prints its full unsigned 32-bit maximum.
  EXPECT_NE(debug_text(Transformation{.rotation = -90, .width = 4294967295u}).find("rotation: -90, width: 4294967295,"),
            std::string::npos);
}

TEST(debug_text, requests_print_both_paths_and_the_transformation) {
  EXPECT_EQ(proto::pictory::format_request_debug(Request{"C:\\in.mp4", "C:\\out.jpg", std::nullopt}),
            R"(Request { input: "C:\\in.mp4", output: "C:\\out.jpg", transformation: None })");
  // The nested transformation must match its own debug_text, wrapped in Some(...).
  EXPECT_EQ(proto::pictory::format_request_debug(Request{"a", "b", Transformation{}}),
            "Request { input: \"a\", output: \"b\", transformation: Some(" + debug_text(Transformation{}) + ") }");
}

}  // namespace
