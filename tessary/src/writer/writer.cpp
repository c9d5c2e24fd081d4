#include "tessary/src/writer/writer.h"

#include <stdexcept>
#include <utility>

#include "plexa/src/pipes/packet.h"

namespace tessary::writer {

actor::Atomic<WritePacket::Result> Writer::handle(WritePacket message, actor::Context<Writer>&) {
  return {write(std::move(message.bytes))};
}

asio::awaitable<WritePacket::Result> Writer::write(std::vector<std::uint8_t> bytes) {
  // The handler is atomic and every earlier write has put the stream back, so
  // it is always here; anything else is a fault in the actor layer.
  if (!stream_) throw std::logic_error("Writer: the atomic handling guarantees the stream's availability");
  std::shared_ptr<plexa::LocalSocket> stream = std::move(*stream_);
  stream_.reset();

  auto written = co_await plexa::write_packet(*stream, bytes);

  // A failed write does not retire the writer: the next packet goes to the
  // same socket.
  stream_.emplace(std::move(stream));
  if (!written) co_return std::unexpected(written.error().io);
  co_return WritePacket::Result{};
}

actor::Address<Writer> start_writer(actor::System& system, std::shared_ptr<plexa::LocalSocket> stream) {
  return actor::start(system, Writer(std::move(stream)), WRITER_MAILBOX_CAPACITY);
}

}  // namespace tessary::writer
