/*
 * Checks the decoder against hand-written hex input: how oneofs, singular messages and lists
 * merge, how integers are cut to their low bits, how undeclared fields are skipped, the exact
 * error texts with their message-and-field paths, and failure on every truncated prefix of an
 * encoded message. Each hex string goes through from_hex before decoding. decode_ok flags a failed
 * decode and returns a default value. decode_error turns success into the word "decoded", so each
 * case compares as one string.
 */
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "proto/codec.h"
#include "hex.h"

namespace {

using namespace proto::tessary;
using proto::pictory::MediaInfo;
using proto::pictory::ResponseEnvelope;
using proto::qk::data::EffectColor;
using proto::qk::data::EffectInt;
using proto::qk::data::EffectVariable;
using proto::qk::data::Transformation;
using proto::testing::from_hex;

template <class T>
T decode_ok(const std::string& hex) {
  auto result = proto::decode<T>(from_hex(hex));
  EXPECT_TRUE(result.has_value()) << hex << ": " << proto::to_string(result.error());
  return result.value_or(T{});
}

template <class T>
std::string decode_error(const std::vector<std::uint8_t>& bytes) {
  auto result = proto::decode<T>(bytes);
  return result ? std::string("decoded") : proto::to_string(result.error());
}

template <class T>
std::string decode_error(const std::string& hex) {
  return decode_error<T>(from_hex(hex));
}

TEST(decode, reads_the_ping_request_and_the_empty_input) {
  // Outer field 1 (0A) holds 9 bytes: field 1 again with Header { id "7" }, then field 8 (42) with
  // Ping { id 5 }.
  const auto message = decode_client_message(from_hex("0A 09 0A 03 0A 01 37 42 02 08 05"));
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(*message, (ClientMessage{RequestEnvelope{Header{"7"}, Ping{5}}}));
  EXPECT_EQ(decode_ok<ClientMessage>(""), ClientMessage{});
}

TEST(decode, oneof_members_replace_each_other_and_the_same_member_merges) {
  // Member above 8 is skipped; two members: the later one wins.
  EXPECT_EQ(decode_ok<RequestEnvelope>("4A 00").request.index(), 0u);
  EXPECT_EQ(decode_ok<RequestEnvelope>("42 02 08 05 12 00").request, RequestEnvelope::Request{Start{}});
  // Int member, then colour member: only the colour stays.
  EXPECT_EQ(decode_ok<EffectVariable>("1A 02 08 03 2A 00").type, EffectVariable::Type{EffectColor{}});
  // Int member twice: fields of both.
  EXPECT_EQ(decode_ok<EffectVariable>("1A 02 08 03 1A 02 20 0A").type,
            EffectVariable::Type{(EffectInt{.value = 3, .max = 10})});
}

TEST(decode, singular_messages_merge_and_lists_append) {
  // transformation { effects [{name "a"}], rotation 5, width 3 } then
  // transformation { effects [{name "b"}], rotation 7 }
  const auto message = decode_ok<ApplyTransformation>(
      "12 09 0A 03 1A 01 61 18 05 20 03"
      "12 07 0A 03 1A 01 62 18 07");
  ASSERT_TRUE(message.transformation.has_value());
  const Transformation& t = *message.transformation;
  ASSERT_EQ(t.effects.size(), 2u);
  EXPECT_EQ(t.effects[0].name, "a");
  EXPECT_EQ(t.effects[1].name, "b");
  // Rotation takes the later block's 7, while width, absent from the second block, keeps 3.
  EXPECT_EQ(t.rotation, 7);
  EXPECT_EQ(t.width, 3u);
}

TEST(decode, numbers_keep_their_low_bits_and_unnamed_enum_values) {
  EXPECT_EQ(decode_ok<Ping>("08 FF FF FF FF 0F").id, -1);  // five-byte 4,294,967,295
  EXPECT_EQ(decode_ok<Ping>("08 80 80 80 80 10").id, 0);   // 4,294,967,296
  // A varint 2 in a bool field still reads as true.
  EXPECT_EQ(decode_ok<RemoveMediaReferences>("10 02").purge_asset, true);
  // Ten bytes of all ones give the largest unsigned 64-bit value; the tenth byte carries only the
  // lowest bit.
  EXPECT_EQ(decode_ok<ProductInformation>("30 FF FF FF FF FF FF FF FF FF 01").build_date,
            std::numeric_limits<std::uint64_t>::max());
  // Values 7 and 9 match no listed enumerator, yet they are kept as they are.
  EXPECT_EQ(static_cast<int>(decode_ok<Transformation>("60 07").alpha_type), 7);
  EXPECT_EQ(static_cast<int>(decode_ok<MediaInfo>("58 09").content_type), 9);
  // A6 followed by eight FF bytes and 01 is -90 sign-extended to 64 bits; the int32 field keeps
  // -90.
  EXPECT_EQ(decode_ok<MediaInfo>("50 A6 FF FF FF FF FF FF FF FF 01").rotation, -90);
  EXPECT_EQ(decode_ok<RemoveMediaReferences>("0A 01 61 0A 01 62 0A 01 63").uuid,
            (std::vector<std::string>{"a", "b", "c"}));
  // Only field 2, show_directory, is present, so the optional product_info stays empty.
  EXPECT_FALSE(decode_ok<Start>("12 01 61").product_info.has_value());
  // The ping reply carries a negative id as a ten-byte varint.
  const auto reply = proto::encode(ResponseBody{ResponseBody::Ping{decode_ok<Ping>("08 FF FF FF FF 0F").id}});
  // 3A is field 7, length-delimited, with an 11-byte body (0B): key 08, then ten varint bytes for
  // -1.
  EXPECT_EQ(reply, from_hex("3A 0B 08 FF FF FF FF FF FF FF FF FF 01"));
}

TEST(decode, child_replies_without_result_or_metadata) {
  // With no field at all, the result variant stays at index 0. An empty Response or Error body
  // still selects that member.
  EXPECT_EQ(decode_ok<ResponseEnvelope>("").result.index(), 0u);
  EXPECT_EQ(decode_ok<ResponseEnvelope>("0A 00").result, ResponseEnvelope::Result{proto::pictory::Response{}});
  EXPECT_EQ(decode_ok<ResponseEnvelope>("12 00").result, ResponseEnvelope::Result{proto::pictory::Error{}});
}

TEST(decode, skips_undeclared_fields_of_every_wire_type) {
  // Header { id "7" } surrounded by field 9 as varint, 64-bit, length-delimited,
  // a group holding a varint and a nested group, and 32-bit.
  const auto header = decode_ok<Header>(
      "48 96 01 "
      "49 01 02 03 04 05 06 07 08 "
      "0A 01 37 "
      "4A 02 AA BB "
      "4B 08 01 53 08 02 54 4C "
      "4D 01 02 03 04");
  // The id survives because every field 9 form was skipped, including the group in which 53 and 54
  // nest a group for field 10.
  EXPECT_EQ(header.id, "7");
}

// Builds Header { id "7" }, then depth start-group keys for field 9 (4B), then the same number of
// matching end-group keys (4C).
std::string nested_groups(int depth) {
  std::string hex = "0A 01 37 ";
  for (int i = 0; i < depth; ++i) hex += "4B ";
  for (int i = 0; i < depth; ++i) hex += "4C ";
  return hex;
}

// actual holds the result of decode_error. expected holds the text without the common prefix, or
// "decoded" for a success case.
struct ErrorCase {
  std::string name;
  std::string actual;
  std::string expected;
};

TEST(decode, fails_with_the_documented_texts_and_paths) {
  const std::string prefix = "failed to decode Protobuf message: ";
  // Paths list pairs innermost first. Some traces: 80 80 80 80 10 is the key 2^32. 0E is field 1
  // with wire type 6. 1B 24 opens a group for field 3 but closes one for field 4. In 0A 02 0A 03,
  // the payload is 2 bytes long, yet its inner field claims 3. Failures while reading keys or
  // skipping undeclared fields add no pair for that level.
  const std::vector<ErrorCase> cases = {
      {"tag 0", decode_error<Header>("00"), "invalid tag value: 0"},
      {"key above 32 bits", decode_error<Header>("80 80 80 80 10"), "invalid key value: 4294967296"},
      {"wire type 6", decode_error<Header>("0E"), "invalid wire type value: 6"},
      {"wire type 7", decode_error<Header>("0F"), "invalid wire type value: 7"},
      {"key ends inside varint", decode_error<Header>("80"), "invalid varint"},
      {"value ends inside varint", decode_error<Ping>("08 80"), "Ping.id: invalid varint"},
      {"eleven-byte varint", decode_error<Ping>("08 80 80 80 80 80 80 80 80 80 80 00"), "Ping.id: invalid varint"},
      {"tenth byte above 1", decode_error<Ping>("08 80 80 80 80 80 80 80 80 80 02"), "Ping.id: invalid varint"},
      {"declared field, wrong wire type", decode_error<Ping>("0D 00 00 00 00"),
       "Ping.id: invalid wire type: ThirtyTwoBit (expected Varint)"},
      {"string beyond input", decode_error<Header>("0A 05 61"), "Header.id: buffer underflow"},
      {"float beyond input", decode_error<MediaInfo>("25 00 00"), "MediaInfo.fps: buffer underflow"},
      {"undeclared block beyond input", decode_error<Header>("12 05 61"), "buffer underflow"},
      {"embedded fields past its length", decode_error<ClientMessage>("0A 02 0A 03 0A 01 37"),
       "ClientMessage.payload: delimited length exceeded"},
      {"end group outside a group", decode_error<Header>("14"), "unexpected end group tag"},
      {"end group of another field", decode_error<Header>("1B 24"), "unexpected end group tag"},
      {"group never closed", decode_error<Header>("1B 08 01"), "invalid varint"},
      {"100 nested groups are fine", decode_error<Header>(nested_groups(100)), "decoded"},
      {"101 nested groups", decode_error<Header>(nested_groups(101)), "recursion limit reached"},
      {"show directory not UTF-8", decode_error<ClientMessage>("0A 05 12 03 12 01 FF"),
       "Start.show_directory: RequestEnvelope.request: ClientMessage.payload: "
       "invalid string value: data is not UTF-8 encoded"},
      {"surrogate in text", decode_error<Header>("0A 03 ED A0 80"),
       "Header.id: invalid string value: data is not UTF-8 encoded"},
      {"overlong form in text", decode_error<Header>("0A 02 C0 AF"),
       "Header.id: invalid string value: data is not UTF-8 encoded"},
      {"colour component with wire type 0",
       decode_error<ClientMessage>("0A 0E 32 0C 12 0A 0A 08 3A 06 2A 04 0A 02 08 00"),
       "Color.red: EffectColor.color: EffectVariable.r#type: Effect.variables: Transformation.effects: "
       "ApplyTransformation.transformation: RequestEnvelope.request: ClientMessage.payload: "
       "invalid wire type: Varint (expected ThirtyTwoBit)"},
      {"bad key inside an embedded message adds no pair for it", decode_error<ClientMessage>("0A 01 00"),
       "ClientMessage.payload: invalid tag value: 0"},
      {"wrong wire type for a oneof member", decode_error<ServerMessage>("10 00"),
       "ServerMessage.payload: invalid wire type: Varint (expected LengthDelimited)"},
      {"request input not UTF-8", decode_error<proto::pictory::Request>("0A 01 80"),
       "Request.input: invalid string value: data is not UTF-8 encoded"},
  };
  for (const auto& c : cases) {
    // Only the success marker stays unprefixed, since to_string puts the prefix before every
    // failure text.
    const std::string expected = c.expected == "decoded" ? c.expected : prefix + c.expected;
    EXPECT_EQ(c.actual, expected) << c.name;
  }
}

TEST(decode, every_strict_prefix_of_a_message_fails_cleanly) {
  const ClientMessage message{RequestEnvelope{
      Header{"id-1"},
      ApplyTransformation{
          "u", Transformation{.effects = {{.name = "blur",
                                           .variables = {{
                                               .name = "c",
                                               .type = EffectColor{proto::qk::data::Color{1, 0.5f, 0, 1}, {}},
                                           }}}},
                              .position = 2.5f,
                              .rotation = -90}}}};
  const auto bytes = proto::encode(message);
  // n stops below bytes.size(), so only strict prefixes are tried. The full encoding is
  // round-tripped after the loop.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const auto result = decode_client_message(std::span(bytes).first(n));
    if (n == 0) {
      EXPECT_TRUE(result.has_value());
      continue;
    }
    ASSERT_FALSE(result.has_value()) << n;
    const auto& d = result.error().description;
    // A cut can fall inside a varint or inside a length-delimited or fixed-width body; no other
    // description is accepted.
    EXPECT_TRUE(d == "buffer underflow" || d == "invalid varint") << n << ": " << d;
  }
  EXPECT_EQ(decode_client_message(bytes).value(), message);
}

TEST(decode, error_debug_form_lists_description_and_pairs) {
  // Same input as the show directory case: string field 2 of Start holds the byte FF.
  const auto result = proto::decode<ClientMessage>(from_hex("0A 05 12 03 12 01 FF"));
  ASSERT_FALSE(result.has_value());
  // Stack pairs appear in the same innermost-first order as in to_string, with each string quoted.
  EXPECT_EQ(
      proto::debug_string(result.error()),
      "DecodeError { description: \"invalid string value: data is not UTF-8 encoded\", stack: "
      "[(\"Start\", \"show_directory\"), (\"RequestEnvelope\", \"request\"), (\"ClientMessage\", \"payload\")] }");
}

}  // namespace
