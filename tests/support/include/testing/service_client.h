// A blocking client of a running tessary for cross-process tests: the version
// handshake, then requests one at a time, each read until its reply. Every
// read waits at most 10 s, so a fault fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "proto/tessary.h"

namespace tessary::testing {

class ServiceClient {
 public:
  // Connects to the socket file `path`; connected() tells whether it worked.
  explicit ServiceClient(const std::string& path);
  // The same, trying again while the socket is missing or refuses, until
  // `patience` has passed: for a service that may still be starting.
  ServiceClient(const std::string& path, std::chrono::milliseconds patience);
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;
  ~ServiceClient();

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Sends Ver 1.0.0 and reads the answer; true for VerAck.
  bool handshake();
  // Start on `show_directory`; true when the reply is no error.
  bool start(const std::string& show_directory);
  // Ping; the value the reply carries, or nothing on an error or a failure.
  std::optional<std::int32_t> ping(std::int32_t id);

  // Sends one request and reads until its reply; notifications that arrive
  // first are kept in notified().
  std::optional<proto::tessary::ReplyEnvelope> call(proto::tessary::RequestEnvelope::Request request);

  // Sends one request under `id` without waiting, for pipelining; false when
  // the write failed.
  bool send(const std::string& id, proto::tessary::RequestEnvelope::Request request);
  // The next packet, decoded; none when the connection ended, a read timed
  // out or the packet could not be decoded.
  std::optional<proto::tessary::ServerMessage> receive();
  // One packet of `payload` as it is, and the next packet's payload as it
  // came (none as receive()), for peers that answer in other messages.
  bool send_packet(std::span<const std::uint8_t> payload);
  std::optional<std::vector<std::uint8_t>> receive_packet();
  // Reads everything until the service closes the connection; the bytes read.
  std::size_t read_to_end();
  // Bytes of the payloads receive() has read so far.
  std::size_t received_bytes() const { return received_bytes_; }

  // Reads until a notification about `uuid` whose state is not pending has
  // arrived (or was kept already); none on time-out or a closed connection.
  std::optional<proto::tessary::Item> settled_item(const std::string& uuid);

  const std::vector<proto::tessary::Item>& notified() const { return notified_; }

 private:
  bool write_all(const void* data, std::size_t size);
  bool read_all(void* data, std::size_t size);

  int fd_ = -1;
  int next_id_ = 0;
  std::vector<proto::tessary::Item> notified_;
  std::size_t received_bytes_ = 0;
};

// The error reply's text, or empty for a success.
std::string error_text(const proto::tessary::ReplyEnvelope& reply);
bool is_success(const proto::tessary::ReplyEnvelope& reply);

}  // namespace tessary::testing
