/*
 * Checks the encoder against fixed byte strings and against round trips. Each EncodeCase pairs a
 * name, a lambda that builds and encodes one message, and the expected bytes as hex text. One test
 * runs every case and compares hex renderings, so a mismatch prints readable bytes and the case
 * name. Two more tests encode a message, decode it and compare the result. They also check that
 * the vector has no spare capacity beyond encoded_len, and how signed zero and NaN floats come
 * back.
 */
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "proto/codec.h"
#include "hex.h"

namespace {

using namespace proto::tessary;
using proto::pictory::MediaInfo;
using proto::pictory::Request;
using proto::pictory::ResponseEnvelope;
using proto::qk::data::Transformation;
using proto::testing::from_hex;
using proto::testing::to_hex;

// Thirty-six characters long, so a field holding it gets the length byte 24 (hex for 36).
const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Every reply in these cases carries header id "7", which encodes as 0A 03 0A 01 37 inside the
// envelope.
ServerMessage reply(ResponseBody::Reply member) {
  return ServerMessage{ReplyEnvelope{Header{"7"}, ResponseBody{std::move(member)}}};
}

// The encoding sits behind a lambda, so building the message runs only inside the test loop, one
// case at a time.
struct EncodeCase {
  std::string name;
  std::function<std::vector<std::uint8_t>()> encode;
  std::string expected;
};

// The item id is empty and is left out of the output, so the expected bytes show only the state
// member.
std::vector<std::uint8_t> item_with(Item::State state) { return proto::encode(Item{"", std::move(state)}); }

std::vector<EncodeCase> encode_cases() {
  return {
      {"ping request",
       [] {
    // Envelope length 9 covers the header (5 bytes) plus the Ping member under key 42 (4 bytes: 42
    // 02 08 05).
    return proto::encode(ClientMessage{RequestEnvelope{Header{"7"}, Ping{5}}});
       },
       "0A 09 0A 03 0A 01 37 42 02 08 05"},
      {"ping reply", [] { return encode_server_message(reply(ResponseBody::Ping{5})); },
       "0A 0B 0A 03 0A 01 37 12 04 3A 02 08 05"},
      {"pending notification",
       [] {
    // Lengths nest outward: 24 (36 uuid bytes), then 28 = 2 + 36 + 2 with the empty Pending member
    // 22 00, then 2A = 2 + 40.
    return encode_server_message(ServerMessage{Notification{Item{uuid, Item::Pending{}}}});
       },
       "12 2A 0A 28 0A 24 " + to_hex(std::vector<std::uint8_t>(uuid.begin(), uuid.end())) + " 22 00"},
      {"header with empty id",
       [] {
    // A present but empty header is still written, as a zero-length field.
    return proto::encode(ReplyEnvelope{Header{}, {}});
       },
       "0A 00"},
      {"empty member add", [] { return proto::encode(ResponseBody{ResponseBody::AddMediaReference{}}); }, "1A 00"},
      {"empty member duplicate", [] { return proto::encode(ResponseBody{ResponseBody::DuplicateMediaReference{}}); },
       "22 00"},
      {"empty member apply", [] { return proto::encode(ResponseBody{ResponseBody::ApplyTransformation{}}); }, "2A 00"},
      {"empty member remove", [] { return proto::encode(ResponseBody{ResponseBody::RemoveMediaReferences{}}); },
       "32 00"},
      {"ping id 0", [] { return proto::encode(ResponseBody{ResponseBody::Ping{0}}); }, "3A 00"},
      {"ping id -1", [] { return proto::encode(ResponseBody{ResponseBody::Ping{-1}}); },
       "3A 0B 08 FF FF FF FF FF FF FF FF FF 01"},
      {"start on empty library", [] { return proto::encode(ResponseBody{ResponseBody::Start{}}); }, "0A 00"},
      {"no reply member", [] { return proto::encode(ResponseBody{}); }, ""},
      {"error code 500", [] { return item_with(Item::ErrorCode{500}); }, "1A 03 08 F4 03"},
      {"error code 0", [] { return item_with(Item::ErrorCode{0}); }, "1A 00"},
      {"pending item", [] { return item_with(Item::Pending{}); }, "22 00"},
      {"error reply",
       [] {
    // The empty text is left out; 500 is 0x1F4, which becomes the varint F4 03.
    return proto::encode(ErrorReply{500, ""});
       },
       "08 F4 03"},
      {"notification without item", [] { return encode_server_message(ServerMessage{Notification{}}); }, "12 00"},
      {"server message without payload", [] { return encode_server_message(ServerMessage{}); }, ""},
      {"empty snapshot url",
       [] {
    // A present empty string is still written as a zero-length wrapper, unlike a plain empty
    // string field.
    return proto::encode(MediaDetails{std::nullopt, std::string{}});
       },
       "12 00"},
      {"snapshot url",
       [] {
    return proto::encode(MediaDetails{std::nullopt, std::string{"a"}});
       },
       "12 03 0A 01 61"},
      {"default transformation", [] { return proto::encode(Transformation{}); }, ""},
      {"request with default transformation",
       [] {
    // A default transformation is present, so it is still written, as 1A 00.
    return proto::pictory::encode_pictory_request(Request{"", "", Transformation{}});
       },
       "1A 00"},
      {"request without transformation",
       [] {
    return proto::pictory::encode_pictory_request(Request{"a", "b", std::nullopt});
       },
       "0A 01 61 12 01 62"},
      {"rotation -90", [] { return proto::encode(Transformation{.rotation = -90}); },
       "18 A6 FF FF FF FF FF FF FF FF 01"},
      {"media rotation -90", [] { return proto::encode(MediaInfo{.rotation = -90}); },
       "50 A6 FF FF FF FF FF FF FF FF 01"},
      {"uint32 max", [] { return proto::encode(Transformation{.width = 4294967295u}); }, "20 FF FF FF FF 0F"},
      {"negative zero float", [] { return proto::encode(Transformation{.position = -0.0f}); }, ""},
      {"NaN float", [] { return proto::encode(MediaInfo{.fps = std::numeric_limits<float>::quiet_NaN()}); },
       "25 00 00 C0 7F"},
      {"bool", [] { return proto::encode(Transformation{.flip_horizontally = true}); }, "50 01"},
      {"response without metadata", [] { return proto::encode(ResponseEnvelope{proto::pictory::Response{}}); },
       "0A 00"},
      {"error with empty message", [] { return proto::encode(ResponseEnvelope{proto::pictory::Error{}}); }, "12 00"},
      {"empty envelope", [] { return proto::encode(ResponseEnvelope{}); }, ""},
      {"repeated texts keep empties",
       [] {
    // Each element is written even when empty, so the empty one appears as 0A 00.
    return proto::encode(RemoveMediaReferences{{"a", "", "b"}, false});
       },
       "0A 01 61 0A 00 0A 01 62"},
      };
}

// from_hex drops the spaces and to_hex adds them back uniformly, so expected text and output are
// compared in the same form.
TEST(encode, writes_the_documented_bytes) {
  for (const auto& c : encode_cases()) {
    EXPECT_EQ(to_hex(c.encode()), to_hex(from_hex(c.expected))) << c.name;
  }
}

TEST(encode, length_matches_and_the_vector_is_allocated_once_at_that_size) {
  ServerMessage message{ReplyEnvelope{
      Header{"abc"}, ResponseBody{ResponseBody::Start{ItemList{{
                         Item{uuid, MediaDetails{MediaInfo{.url = "/x.mp4", .width = 1920, .rotation = -90}, "/t.jpg"}},
                         Item{uuid, Item::ErrorCode{503}},
                         Item{uuid, Item::Pending{}},
                     }}}}}};
  const auto bytes = encode_server_message(message);
  EXPECT_EQ(bytes.size(), proto::encoded_len(message));
  // Equal capacity and size show that the vector was reserved once at exactly encoded_len and
  // never grew.
  EXPECT_EQ(bytes.capacity(), bytes.size());
  const auto decoded = proto::decode<ServerMessage>(bytes);
  ASSERT_TRUE(decoded.has_value()) << proto::to_string(decoded.error());
  EXPECT_EQ(*decoded, message);
}

TEST(encode, negative_zero_reads_back_as_positive_zero_and_nan_survives) {
  const MediaInfo info{.fps = -0.0f, .duration = std::numeric_limits<float>::quiet_NaN()};
  const auto decoded = proto::decode<MediaInfo>(proto::encode(info));
  ASSERT_TRUE(decoded.has_value());
  // This equality also holds for -0.0f, so the signbit check below is what proves the sign was
  // dropped.
  EXPECT_EQ(decoded->fps, 0.0f);
  EXPECT_FALSE(std::signbit(decoded->fps));
  // NaN never compares equal to anything, so only isnan can confirm that it survived.
  EXPECT_TRUE(std::isnan(decoded->duration));
}

}  // namespace
