/*
 * Checks the texts a client sees for each RequestError, for the UUID parser's faults, and for the
 * code-500 error reply that echoes the request id. It also checks that encode_error_reply keeps a
 * ReplyTooBig error under the packet limit. To do so it cuts the echoed id on a UTF-8 character
 * boundary, whether the id is ASCII or made of multi-byte characters.
 */
#include "tessary/connection/v1/request_error.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plexa/pipes/packet.h"
#include "proto/codec.h"
#include "text/utf8.h"

namespace tessary::connection::v1 {
namespace {

// Parses a text that must fail and returns the error's client text. If parsing succeeds anyway, it
// returns an empty string, so the comparison in the caller fails visibly instead of reading an
// error that is not there.
std::string uuid_error_text(const std::string& text) {
  auto parsed = db::models::parse_uuid(text);
  EXPECT_FALSE(parsed.has_value()) << text;
  return parsed ? std::string() : to_string(RequestError{RequestError::InvalidUuid{parsed.error()}});
}

TEST(request_error, texts_of_every_variant) {
  const struct {
    RequestError error;
    std::string text;
  } cases[] = {
      {{RequestError::NotImplemented{}}, "Not implemented"},
      {{RequestError::EmptyRequest{}}, "Request is empty"},
      {{RequestError::Actor{actor::MailboxError::Closed}}, "Actor communication error: Mailbox has closed"},
      {RequestError::invalid_request("First request must be SelectShowDirectory"),
       "Invalid request: First request must be SelectShowDirectory"},
      {{RequestError::WorkspaceFailed{
           workspace::WorkspaceError{workspace::WorkspaceError::ActorCommunication{actor::MailboxError::Closed}}}},
       "Workspace error: Actor communication error: Mailbox has closed"},
      {{RequestError::ReplyTooBig{1048577}}, "Reply of 1048577 bytes exceeds the packet limit of 1048576 bytes"},
      {{RequestError::ReplyTooBig{4200000, true}},
       "Reply of at least 4200000 bytes exceeds the packet limit of 1048576 bytes"},
  };
  // ReplyTooBig{1048577} is one byte over the limit. The `true` flag turns the count into a lower
  // bound, and the text then says "at least".
  for (const auto& c : cases) EXPECT_EQ(to_string(c.error), c.text);
}

TEST(request_error, uuid_faults_reach_the_client_with_the_parser_text) {
  const struct {
    std::string input;
    std::string text;
  } cases[] = {
      {"123", "Uuid error: invalid length: expected length 32 for simple format, found 3"},
      {"", "Uuid error: invalid length: expected length 32 for simple format, found 0"},
      // First hyphen at 7 in a 36-character text.
      {"0123456-89ab-cdef-0123-456789abcdef0", "Uuid error: invalid group length in group 0: expected 8, found 7"},
      {"{}", "Uuid error: invalid group count: expected 5, found 1"},
      {"0123456789abcdef0123456789abcdeg",
       "Uuid error: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found "
       "`g` at 32"},
  };
  // Each input must fail to parse, and the parser's own message reaches the client unchanged after
  // the "Uuid error: " prefix.
  for (const auto& c : cases) EXPECT_EQ(uuid_error_text(c.input), c.text) << c.input;
}

TEST(request_error, error_reply_echoes_the_id_with_code_500_and_the_text) {
  // Builds the whole server message; its payload must be a ReplyEnvelope carrying the id and an
  // ErrorReply.
  auto reply = RequestError::to_error_reply("req-9", RequestError{RequestError::NotImplemented{}});
  const auto& envelope = std::get<proto::tessary::ReplyEnvelope>(reply.payload);
  ASSERT_TRUE(envelope.header.has_value());
  EXPECT_EQ(envelope.header->id, "req-9");
  EXPECT_EQ(std::get<proto::tessary::ErrorReply>(envelope.result),
            (proto::tessary::ErrorReply{500, "Not implemented"}));
}

// Each id is at least nearly a packet long, so echoing it whole would push the error reply past
// the limit.
TEST(request_error, a_reply_too_big_fits_the_packet_limit_however_long_the_echoed_id) {
  // A request packet may be almost all id; the error then cannot echo it whole.
  const std::size_t limit = plexa::PACKET_SIZE_LIMIT;
  // Twice the limit: the size in the error text does not affect how far the id is cut.
  const RequestError error{RequestError::ReplyTooBig{2 * limit}};
  const struct {
    std::string name;
    std::string id;
    bool cut;
  } cases[] =
      {
          {"short", "req-9", false},
          {"a packet of ASCII", std::string(limit - 16, 'a'), true},
          {"two-byte characters",
           [] {
    // Two-byte characters up to the limit, so a cut made by plain byte count could fall inside a
    // character.
    std::string id;
    while (id.size() < limit) id += "\u00e9";
    return id;
           }(),
           true},
          {"three-byte characters after one ASCII byte",
           [] {
    // The leading ASCII byte shifts the three-byte characters off multiples of three, so a cut by
    // byte count would split one.
    std::string id = "a";
    while (id.size() < limit) id += "\u20ac";
    return id;
           }(),
           true},
    };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = RequestError::encode_error_reply(c.id, error, limit);
    EXPECT_LE(bytes.size(), limit);
    const auto decoded = proto::decode<proto::tessary::ServerMessage>(bytes);
    ASSERT_TRUE(decoded.has_value());
    const auto& envelope = std::get<proto::tessary::ReplyEnvelope>(decoded->payload);
    ASSERT_TRUE(envelope.header.has_value());
    const std::string& echoed = envelope.header->id;
    // The id may only be shortened from its end, never altered.
    EXPECT_TRUE(c.id.starts_with(echoed));
    // Valid UTF-8 shows that the cut fell between characters.
    EXPECT_TRUE(text::is_valid_utf8(echoed));
    EXPECT_EQ(echoed.size() < c.id.size(), c.cut);
    // Cut no further than the last character that would not fit.
    if (c.cut) {
      // A UTF-8 character is at most four bytes, so fewer than four spare bytes means that no
      // further whole character could have been echoed.
      EXPECT_GT(bytes.size() + 4, limit);
    }
    // Only the id is shortened; the error text arrives whole in every case.
    EXPECT_EQ(std::get<proto::tessary::ErrorReply>(envelope.result),
              (proto::tessary::ErrorReply{500, to_string(error)}));
  }
}

}  // namespace
}  // namespace tessary::connection::v1
