// Writer: the one actor through which every packet to a client leaves. Replies
// and notifications of a connection share it, so it alone decides the order of
// packets on the socket, and it writes them one at a time.
//
// Main thread only. The writer shares the socket with its connection's reader
// (a read and a write may run together on one socket); it never reads. The
// socket closes once both sides have released it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <actor/actor.h>

#include "plexa/src/pipes/local_socket.h"

namespace tessary::writer {

inline constexpr std::size_t WRITER_MAILBOX_CAPACITY = 16;

// One packet's payload (one encoded ServerMessage), moved in by the sender.
// Reply: written in full, or the I/O error of the write.
struct WritePacket {
  std::vector<std::uint8_t> bytes;
  using Result = std::expected<void, std::error_code>;
};

class Writer : public actor::Actor<Writer> {
 public:
  explicit Writer(std::shared_ptr<plexa::LocalSocket> stream) : stream_(std::move(stream)) {}
  Writer(Writer&&) noexcept = default;
  Writer& operator=(Writer&&) noexcept = default;

  // Atomic: the writer takes no other message until the packet is written and
  // the reply given. A failed write leaves the writer ready for the next one.
  actor::Atomic<WritePacket::Result> handle(WritePacket message, actor::Context<Writer>& context);

 private:
  asio::awaitable<WritePacket::Result> write(std::vector<std::uint8_t> bytes);

  // Present while idle; the write in progress holds it otherwise.
  std::optional<std::shared_ptr<plexa::LocalSocket>> stream_;
};

// Starts a writer on `stream` with a mailbox of 16 messages. The caller keeps
// a recipient of WritePacket made from the address; the writer stops when the
// last handle is gone and its queue is empty, releasing its share of the socket.
actor::Address<Writer> start_writer(actor::System& system, std::shared_ptr<plexa::LocalSocket> stream);

}  // namespace tessary::writer
