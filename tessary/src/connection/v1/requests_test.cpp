#include "tessary/connection/v1/requests.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "proto/codec.h"

#include "plexa/pipes/packet.h"

namespace tessary::connection::v1 {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string failure_text(const Bytes& bytes) {
  auto decoded = decode_packet(bytes);
  EXPECT_FALSE(decoded.has_value());
  return decoded ? std::string() : to_string(decoded.error());
}

TEST(decode_packet, unusable_packets_become_connection_errors) {
  // Field 1 (request) with no header inside: an envelope that only asks to ping.
  proto::tessary::RequestEnvelope no_header;
  no_header.request = proto::tessary::Ping{3};
  const Bytes headless = proto::encode(proto::tessary::ClientMessage{no_header});

  EXPECT_EQ(failure_text({}), "Payload is empty");
  EXPECT_EQ(failure_text(headless), "Header is empty");
  // A length-delimited field whose length runs past the end.
  const std::string decode = failure_text({0x0a, 0x05, 0x01});
  EXPECT_TRUE(decode.starts_with("Protobuf decode error: failed to decode Protobuf message: ")) << decode;
}

TEST(decode_packet, a_request_keeps_its_id_and_member_and_an_empty_member_is_kept_as_none) {
  proto::tessary::RequestEnvelope envelope;
  envelope.header = proto::tessary::Header{"42"};
  envelope.request = proto::tessary::Ping{7};
  auto decoded = decode_packet(proto::encode(proto::tessary::ClientMessage{envelope}));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->id, "42");
  EXPECT_EQ(std::get<proto::tessary::Ping>(decoded->request).id, 7);

  envelope.request = std::monostate{};
  decoded = decode_packet(proto::encode(proto::tessary::ClientMessage{envelope}));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(decoded->request));
}

TEST(reply, carries_the_body_or_the_error_and_refuses_what_no_reader_takes) {
  using proto::tessary::ResponseBody;
  const std::string id = "req-5";
  const auto success = [&](ResponseBody::Reply body) {
    proto::tessary::ReplyEnvelope envelope;
    envelope.header = proto::tessary::Header{id};
    envelope.result = ResponseBody{std::move(body)};
    return proto::tessary::ServerMessage{std::move(envelope)};
  };
  const auto error = [&](std::string text) {
    proto::tessary::ReplyEnvelope envelope;
    envelope.header = proto::tessary::Header{id};
    envelope.result = proto::tessary::ErrorReply{500, std::move(text)};
    return proto::tessary::ServerMessage{std::move(envelope)};
  };
  // One item whose uuid alone fills a packet.
  const ResponseBody::Start oversized{
      {{{std::string(plexa::PACKET_SIZE_LIMIT, 'u'), proto::tessary::Item::Pending{}}}}};
  const std::size_t oversized_size = proto::encode(success(oversized)).size();
  const std::string too_big_text =
      "Reply of " + std::to_string(oversized_size) + " bytes exceeds the packet limit of 1048576 bytes";

  const struct {
    std::expected<ResponseBody::Reply, RequestError> body;
    proto::tessary::ServerMessage sent;
    bool refused;
    std::string log;
  } cases[] = {
      {ResponseBody::Ping{7}, success(ResponseBody::Ping{7}), false, ""},
      {ResponseBody::Start{{{{"a", proto::tessary::Item::Pending{}}}}},
       success(ResponseBody::Start{{{{"a", proto::tessary::Item::Pending{}}}}}), false, ""},
      {std::unexpected(RequestError{RequestError::NotImplemented{}}), error("Not implemented"), false, ""},
      {oversized, error(too_big_text), true, "tessary::connection::v1::connection: ERROR - " + too_big_text + "\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto encoded = reply(id, c.body);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
    EXPECT_EQ(encoded.refused, c.refused);
    EXPECT_LE(encoded.bytes.size(), plexa::PACKET_SIZE_LIMIT);
    EXPECT_EQ(proto::decode<proto::tessary::ServerMessage>(encoded.bytes).value(), c.sent);
  }
}

TEST(parse_uuid_list, keeps_order_accepts_every_form_and_stops_at_the_first_fault) {
  const std::string canonical = "0123abcd-4567-89ef-0123-456789abcdef";
  auto parsed = parse_uuid_list({"0123ABCD-4567-89EF-0123-456789ABCDEF", "{0123abcd-4567-89ef-0123-456789abcdef}",
                                 "urn:uuid:0123abcd-4567-89ef-0123-456789abcdef", "0123abcd456789ef0123456789abcdef",
                                 "00000000-0000-0000-0000-000000000001"});
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(db::models::to_string((*parsed)[i]), canonical);
  EXPECT_EQ(db::models::to_string((*parsed)[4]), "00000000-0000-0000-0000-000000000001");

  // The second text names the fault although the third is also malformed.
  auto failed = parse_uuid_list({canonical, "12345", "x"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(to_string(failed.error()), "Uuid error: invalid length: expected length 32 for simple format, found 5");

  auto empty = parse_uuid_list({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace tessary::connection::v1
