#include "tessary/src/connection/v1/send_reply.h"

#include <utility>

namespace tessary::connection::v1 {

asio::awaitable<std::expected<void, ConnectionError>> send_reply(const actor::Recipient<writer::WritePacket>& writer,
                                                                 std::vector<std::uint8_t> bytes) {
  writer::WritePacket packet{std::move(bytes)};
  auto reply = co_await writer.send(std::move(packet));
  if (!reply) co_return std::unexpected(ConnectionError{ConnectionError::Actor{reply.error()}});
  if (!*reply) co_return std::unexpected(ConnectionError{ConnectionError::Io{reply->error()}});
  co_return std::expected<void, ConnectionError>{};
}

}  // namespace tessary::connection::v1
