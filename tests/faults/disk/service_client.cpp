/*
 * Talks to the service over an abstract Unix socket. The constructor connects and exchanges an
 * eight-byte greeting, and only an answer with the expected first five bytes sets connected_,
 * which call requires. Each message travels as an eight-byte little-endian length followed by the
 * encoded payload, and receive reads and decodes one such frame. call tags each request with its
 * own id and reads until the reply with that id, keeping the items of notifications met on the way
 * in notified_. settled_item searches notified_ before reading further.
 */
#include "tests/faults/disk/service_client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include <proto/codec.h>

#include "tests/service/tessary_process.h"

namespace tessary::testing {

namespace {

constexpr std::uint8_t HELLO[8] = {'t', 'q', 'v', 'e', 'r', 1, 0, 0};
constexpr int RECEIVE_TIMEOUT_SECONDS = 30;

}  // namespace

ServiceClient::ServiceClient() {
  // SOCK_CLOEXEC keeps the socket out of programs the test process executes.
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // With SO_RCVTIMEO a recv that waits this long fails, so read_all returns false instead of
  // blocking.
  const timeval limit{RECEIVE_TIMEOUT_SECONDS, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string name = service_socket_name();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays zero from the value-initialised address, which makes the name abstract, with
  // no file behind it.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // Abstract names match by exact length, so no terminator is counted; a 10-byte name on Linux
  // gives 2 + 1 + 10 = 13.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0) return;
  std::uint8_t answer[8];
  // On any failure connected_ stays false, so call sends nothing.
  if (!write_all(HELLO, sizeof HELLO) || !read_all(answer, sizeof answer)) return;
  // Only the first five bytes of the answer are compared.
  connected_ = std::memcmp(answer, "tqvac", 5) == 0;
}

ServiceClient::~ServiceClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool ServiceClient::write_all(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns writing to a closed peer into a failed send rather than a SIGPIPE that
    // would end the test process.
    const ssize_t written = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool ServiceClient::read_all(std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd_, data, size, 0);
    // Zero (the peer closed) or an error, a time-out included, fails the whole read.
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<pb::tessary::ServerMessage> ServiceClient::receive() {
  std::uint8_t header[8];
  if (!read_all(header, sizeof header)) return std::nullopt;
  std::uint64_t length = 0;
  // header[7] is the most significant byte: bytes 0x10, 0x01, 0, … give 272.
  for (int i = 7; i >= 0; --i) length = (length << 8) | header[i];
  // Frames over 1 MiB are refused before any allocation.
  if (length > (1u << 20)) return std::nullopt;
  std::vector<std::uint8_t> payload(length);
  if (!read_all(payload.data(), payload.size())) return std::nullopt;
  auto message = pb::decode<pb::tessary::ServerMessage>(payload);
  if (!message) return std::nullopt;
  return std::move(*message);
}

std::optional<pb::tessary::ReplyEnvelope> ServiceClient::call(
    pb::tessary::RequestEnvelope::Request request) {
  if (!connected_) return std::nullopt;
  // Ids run r1, r2, … per client, so only this request's reply ends the wait.
  const std::string id = "r" + std::to_string(++next_id_);
  pb::tessary::RequestEnvelope envelope;
  envelope.header = pb::tessary::Header{id};
  envelope.request = std::move(request);
  const auto bytes = pb::encode(pb::tessary::ClientMessage{std::move(envelope)});
  std::uint8_t header[8];
  // The same framing as receive: a 300-byte message gives the header 0x2C, 0x01, 0, …
  for (int i = 0; i < 8; ++i) header[i] = static_cast<std::uint8_t>(bytes.size() >> (8 * i));
  if (!write_all(header, sizeof header) || !write_all(bytes.data(), bytes.size())) return std::nullopt;
  // The loop ends only on the matching reply or a failed receive; replies with another id or no
  // header are dropped.
  for (;;) {
    auto message = receive();
    if (!message) return std::nullopt;
    if (auto* notification = std::get_if<pb::tessary::Notification>(&message->payload)) {
      if (notification->item) notified_.push_back(std::move(*notification->item));
      continue;
    }
    if (auto* reply = std::get_if<pb::tessary::ReplyEnvelope>(&message->payload)) {
      if (reply->header && reply->header->id == id) return std::move(*reply);
    }
  }
}

std::optional<pb::tessary::Item> ServiceClient::settled_item(const std::string& uuid) {
  const auto settled = [&](const pb::tessary::Item& item) {
    return item.uuid == uuid && !std::holds_alternative<pb::tessary::Item::Pending>(item.state);
  };
  // Notifications kept during earlier calls are checked first, since they are never read again.
  for (const auto& item : notified_) {
    if (settled(item)) return item;
  }
  for (;;) {
    auto message = receive();
    if (!message) return std::nullopt;
    auto* notification = std::get_if<pb::tessary::Notification>(&message->payload);
    if (notification == nullptr || !notification->item) continue;
    // Items that do not match are kept as well, so a later settled_item can find them.
    notified_.push_back(*notification->item);
    if (settled(*notification->item)) return *notification->item;
  }
}

std::string error_text(const pb::tessary::ReplyEnvelope& reply) {
  if (const auto* error = std::get_if<pb::tessary::ErrorReply>(&reply.result)) return error->message;
  return {};
}

bool is_success(const pb::tessary::ReplyEnvelope& reply) {
  return std::holds_alternative<pb::tessary::ResponseBody>(reply.result);
}

}  // namespace tessary::testing
