// Writer: the one object through which every packet to a client leaves.
// Replies and notifications of a connection share it, so it alone decides the
// order of packets on the socket; the bytes of two packets never interleave.
//
// What the client has not read yet is held here as encoded packets, and only
// here: a connection owes its client at most `owed_limit` bytes. When a packet
// would take the debt past it, the writer gives up on the client: it logs an
// Error line naming the bytes left unread, releases every queued packet and
// closes the socket, which ends the connection's reading too. Writers that
// share a ServiceBacklog are also bounded together: past its limit the one
// owed the most is cut off the same way, then the next, until the sum is
// back under it.
//
// Main thread only. The writer shares the socket with its connection's reader
// (a read and a write may run together on one socket); it never reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>

#include "plexa/pipes/local_socket.h"
#include "plexa/pipes/packet.h"
#include "tessary/writer/service_backlog.h"

namespace tessary::writer {

// What one connection may owe its client before it is closed: 64 MiB.
inline constexpr std::size_t OWED_LIMIT = 64 * 1024 * 1024;

// Why a packet did not reach the socket: the writer was closed before it went
// (the connection stopped, or the client was cut off), or the write failed.
struct WriteError {
  struct Closed {
    bool operator==(const Closed&) const = default;
  };
  struct Io {
    std::error_code error;
    bool operator==(const Io&) const = default;
  };

  std::variant<Closed, Io> value;

  static WriteError closed() { return {Closed{}}; }
  static WriteError failed(std::error_code error) { return {Io{error}}; }

  bool operator==(const WriteError&) const = default;
};

using WriteResult = std::expected<void, WriteError>;

class Writer : public std::enable_shared_from_this<Writer> {
 public:
  // Told of notifications that do not reach the socket: once for each whose
  // write failed, and once with their number for those still queued when the
  // writer closes.
  using LostNotification = std::function<void(const WriteError&, std::size_t count)>;

  // The writer of `socket`. The socket is closed when the writer is closed or
  // cuts its client off; until then the connection's reader may share it.
  // With `service`, the writer counts its debt there too, and `service` must
  // outlive it (the server's connections share one).
  static std::shared_ptr<Writer> start(std::shared_ptr<plexa::LocalSocket> socket, LostNotification on_lost,
                                       std::size_t owed_limit = OWED_LIMIT,
                                       std::shared_ptr<ServiceBacklog> service = nullptr);

  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // A request is being handled: notifications queued from now on wait behind
  // its reply (write_reply) or until release_held().
  void hold_notifications();
  // The request ended without a reply: held notifications go out as queued.
  void release_held();

  // Queues one notification's payload; never waits. A failure to write it is
  // told to `on_lost`.
  void queue_notification(std::vector<std::uint8_t> payload);

  // Queues one reply's payload behind everything owed so far and ahead of the
  // held notifications, and completes when it has been written or has failed.
  // When the socket takes it at once the reply is written without a
  // suspension.
  asio::awaitable<WriteResult> write_reply(std::vector<std::uint8_t> payload);

  // The connection's reader holds `bytes` for a packet of its client not yet
  // complete (0: none). Counted with the writers' debts in the service's
  // bound, past which the client holding the most is cut off, this one
  // perhaps: its socket closes and the reader's next read fails.
  void hold_received(std::size_t bytes);

  // The connection has stopped: the socket closes and everything still queued
  // is released at once (the notifications told to `on_lost` as Closed).
  void close();

  // Bytes of packets queued or held and not yet written.
  std::size_t owed() const { return owed_; }
  // What the service holds for this client: its debt and the unfinished
  // packet its reader holds.
  std::size_t held() const { return owed_ + received_; }
  bool closed() const { return closed_; }

 private:
  struct ReplySlot;
  struct Entry {
    std::array<std::uint8_t, plexa::PACKET_HEADER_SIZE> header;
    std::vector<std::uint8_t> payload;
    std::size_t written = 0;           // of header and payload together
    std::shared_ptr<ReplySlot> reply;  // replies only

    std::size_t size() const { return header.size() + payload.size(); }
  };

  Writer(std::shared_ptr<plexa::LocalSocket> socket, LostNotification on_lost, std::size_t owed_limit,
         std::shared_ptr<ServiceBacklog> service);

  Entry make_entry(std::vector<std::uint8_t> payload, std::shared_ptr<ReplySlot> reply);
  void add(Entry entry, bool held);
  bool over_limit();
  // Cuts off the clients holding the most while the service is over its bound.
  void bound_service();
  // The unwritten bytes of the first queued packets, as buffers for one
  // gathered write; their total.
  std::size_t gather(std::vector<asio::const_buffer>& buffers) const;
  // Writes what the socket takes now; leaves the rest to a drain.
  void flush_now();
  // `self` keeps the writer while the drain waits for the socket.
  asio::awaitable<void> drain(std::shared_ptr<Writer> self);
  void advance(std::size_t written);
  void fail_front(std::error_code error);
  void finish(Entry& entry, WriteResult result);
  void cut_off();
  // Cut off because the service's clients together owe too much.
  void cut_off_for_service();
  void close_and_release();
  void grow(std::size_t bytes);
  void shrink(std::size_t bytes);
  void release_all(bool tell_lost);

  std::shared_ptr<plexa::LocalSocket> socket_;
  LostNotification on_lost_;
  std::size_t owed_limit_;
  std::shared_ptr<ServiceBacklog> service_;
  std::deque<Entry> queue_;
  std::deque<Entry> held_;
  std::size_t owed_ = 0;
  std::size_t received_ = 0;  // held by the reader for an unfinished packet
  bool holding_ = false;
  bool draining_ = false;  // a drain is waiting for the socket to take more
  bool closed_ = false;
};

}  // namespace tessary::writer
