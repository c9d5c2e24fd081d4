#include "tessary/connection/v1/decoded_packet.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include "proto/codec.h"

namespace tessary::connection::v1 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records a test failure when decoding succeeds, and returns empty text in that case. Otherwise it
// returns the error's text.
std::string failure_text(const Bytes& bytes) {
  auto decoded = decode_packet(bytes);
  EXPECT_FALSE(decoded.has_value());
  return decoded ? std::string() : to_string(decoded.error());
}

// Checks that each way a packet can be unusable yields its own error text.
TEST(decode_packet, unusable_packets_become_connection_errors) {
  // Field 1 (request) with no header inside: an envelope that only asks to ping.
  pb::tessary::RequestEnvelope no_header;
  no_header.request = pb::tessary::Ping{3};
  // The message still decodes as a RequestEnvelope, so it is the header check that rejects it.
  const Bytes headless = pb::encode(pb::tessary::ClientMessage{no_header});

  EXPECT_EQ(failure_text({}), "Payload is empty");
  EXPECT_EQ(failure_text(headless), "Header is empty");
  // A length-delimited field whose length runs past the end.
  const std::string decode = failure_text({0x0a, 0x05, 0x01});
  // Only the prefix is compared, because the rest of the text comes from the protobuf decoder.
  EXPECT_TRUE(decode.starts_with("Protobuf decode error: failed to decode Protobuf message: ")) << decode;
}

TEST(decode_packet, a_request_keeps_its_id_and_member_and_an_empty_member_is_kept_as_none) {
  pb::tessary::RequestEnvelope envelope;
  envelope.header = pb::tessary::Header{"42"};
  envelope.request = pb::tessary::Ping{7};
  auto decoded = decode_packet(pb::encode(pb::tessary::ClientMessage{envelope}));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->id, "42");
  EXPECT_EQ(std::get<pb::tessary::Ping>(decoded->request).id, 7);

  // decode_packet does not reject an empty request; only the handlers of the request turn it into
  // an error.
  envelope.request = std::monostate{};
  decoded = decode_packet(pb::encode(pb::tessary::ClientMessage{envelope}));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(decoded->request));
}

}  // namespace
}  // namespace tessary::connection::v1
