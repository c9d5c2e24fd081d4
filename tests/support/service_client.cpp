/*
 * Speaks to the service over its Unix socket for tests: connect, optionally retrying, then
 * handshake, then exchange packets framed by an eight-byte little-endian length. call sends a
 * request under a fresh id and reads until the reply with that id arrives; notifications read on
 * the way are kept in notified_ for settled_item, and other replies are dropped. A closed
 * connection, a receive timeout or a packet that does not decode all come back as nullopt or
 * false.
 */
#include "testing/service_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "proto/codec.h"
#include "testing/tessary_process.h"

namespace tessary::testing {

ServiceClient::ServiceClient(const std::string& path) : fd_(connect_to(path)) {}

// Retries every 20 ms until a connection succeeds or `patience` has passed; fd_ stays negative
// when none does.
ServiceClient::ServiceClient(const std::string& path, std::chrono::milliseconds patience) : fd_(connect_to(path)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (fd_ < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fd_ = connect_to(path);
  }
}

ServiceClient::~ServiceClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool ServiceClient::write_all(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE in
    // the test process; the loop carries on after partial sends.
    const ssize_t written = ::send(fd_, bytes, size, MSG_NOSIGNAL);
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool ServiceClient::read_all(void* data, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t got = ::recv(fd_, bytes, size, 0);
    // 0 means the peer closed; a negative result includes the receive timeout that connect_to sets
    // on the socket.
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool ServiceClient::handshake() {
  const std::uint8_t hello[8] = {'t', 'q', 'v', 'e', 'r', 1, 0, 0};
  std::uint8_t answer[8];
  // An unconnected client fails before any I/O; of the eight-byte answer only the first five bytes
  // are compared.
  return fd_ >= 0 && write_all(hello, sizeof hello) && read_all(answer, sizeof answer) &&
         std::memcmp(answer, "tqvac", 5) == 0;
}

std::optional<std::vector<std::uint8_t>> ServiceClient::receive_packet() {
  std::uint8_t header[8];
  if (!read_all(header, sizeof header)) return std::nullopt;
  std::uint64_t length = 0;
  // header[0] is the lowest byte: 05 00 00 00 00 00 00 00 announces a five-byte payload.
  for (int i = 0; i < 8; ++i) length |= std::uint64_t{header[i]} << (8 * i);
  // A length above 1 MiB (1048576) is refused without reading its payload, which leaves the stream
  // in the middle of that packet.
  if (length > (1u << 20)) return std::nullopt;
  std::vector<std::uint8_t> bytes(length);
  if (!read_all(bytes.data(), bytes.size())) return std::nullopt;
  // Counts payload bytes only, not the eight-byte headers.
  received_bytes_ += bytes.size();
  return bytes;
}

std::optional<proto::tessary::ServerMessage> ServiceClient::receive() {
  auto bytes = receive_packet();
  if (!bytes) return std::nullopt;
  auto message = proto::decode<proto::tessary::ServerMessage>(*bytes);
  if (!message) return std::nullopt;
  return std::move(*message);
}

bool ServiceClient::send_packet(std::span<const std::uint8_t> payload) {
  // One write for the whole packet, as a careful client does.
  std::vector<std::uint8_t> packet(8 + payload.size());
  // The length is written little-endian, the same way receive_packet reads it.
  for (std::size_t i = 0; i < 8; ++i) packet[i] = static_cast<std::uint8_t>(payload.size() >> (8 * i));
  std::copy(payload.begin(), payload.end(), packet.begin() + 8);
  return write_all(packet.data(), packet.size());
}

bool ServiceClient::send(const std::string& id, proto::tessary::RequestEnvelope::Request request) {
  proto::tessary::RequestEnvelope envelope;
  envelope.header = proto::tessary::Header{id};
  envelope.request = std::move(request);
  return send_packet(proto::encode(proto::tessary::ClientMessage{std::move(envelope)}));
}

std::optional<proto::tessary::ReplyEnvelope> ServiceClient::call(proto::tessary::RequestEnvelope::Request request) {
  // Ids run t1, t2, and so on for each client; the increment comes before first use, so the first
  // id is "t1".
  const std::string id = "t" + std::to_string(++next_id_);
  if (!send(id, std::move(request))) return std::nullopt;
  for (;;) {
    auto message = receive();
    if (!message) return std::nullopt;
    if (auto* notification = std::get_if<proto::tessary::Notification>(&message->payload)) {
      // A notification without an item is dropped.
      if (notification->item) notified_.push_back(std::move(*notification->item));
      continue;
    }
    if (auto* reply = std::get_if<proto::tessary::ReplyEnvelope>(&message->payload)) {
      // A reply with no header or another id is discarded and reading goes on; the loop ends only
      // at the matching reply or a failed receive.
      if (reply->header && reply->header->id == id) return std::move(*reply);
    }
  }
}

// The first item for `uuid` whose state is not Pending. Items already kept, including those call
// collected, are looked at first; then new messages are read, every notification item is kept for
// later lookups, and any other message is dropped.
std::optional<proto::tessary::Item> ServiceClient::settled_item(const std::string& uuid) {
  const auto settled = [&](const proto::tessary::Item& item) {
    return item.uuid == uuid && !std::holds_alternative<proto::tessary::Item::Pending>(item.state);
  };
  for (const auto& item : notified_) {
    if (settled(item)) return item;
  }
  for (;;) {
    auto message = receive();
    if (!message) return std::nullopt;
    auto* notification = std::get_if<proto::tessary::Notification>(&message->payload);
    if (notification == nullptr || !notification->item) continue;
    notified_.push_back(*notification->item);
    if (settled(*notification->item)) return *notification->item;
  }
}

bool ServiceClient::start(const std::string& show_directory) {
  auto reply = call(proto::tessary::Start{std::nullopt, show_directory});
  // Any result other than ErrorReply counts as started.
  return reply && !std::holds_alternative<proto::tessary::ErrorReply>(reply->result);
}

std::optional<std::int32_t> ServiceClient::ping(std::int32_t id) {
  auto reply = call(proto::tessary::Ping{id});
  if (!reply) return std::nullopt;
  // nullopt for an error reply or for a body of any other request.
  const auto* body = std::get_if<proto::tessary::ResponseBody>(&reply->result);
  if (body == nullptr) return std::nullopt;
  const auto* pong = std::get_if<proto::tessary::ResponseBody::Ping>(&body->reply);
  if (pong == nullptr) return std::nullopt;
  return pong->value;
}

// Reads and discards until the peer closes, an error occurs or the receive timeout passes, and
// returns how many bytes arrived.
std::size_t ServiceClient::read_to_end() {
  std::size_t total = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return total;
    total += static_cast<std::size_t>(got);
  }
}

std::string error_text(const proto::tessary::ReplyEnvelope& reply) {
  // A successful reply gives the empty text.
  if (const auto* error = std::get_if<proto::tessary::ErrorReply>(&reply.result)) return error->message;
  return {};
}

bool is_success(const proto::tessary::ReplyEnvelope& reply) {
  return std::holds_alternative<proto::tessary::ResponseBody>(reply.result);
}

}  // namespace tessary::testing
