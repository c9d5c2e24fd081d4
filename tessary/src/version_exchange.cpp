#include "version_exchange.h"

#include <array>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "tessary/log/log.h"
#include "server_log_target.h"

namespace tessary {
namespace {

// Reads the handshake and answers it. Succeeds only when the connection is to
// be served; a VerNack written ends as an InvalidVersion error.
asio::awaitable<std::expected<void, plexa::HandshakeError>> negotiate(plexa::LocalSocket& socket) {
  // Exactly the 8 handshake bytes are taken from the socket: whatever the
  // client sends behind them belongs to its connection.
  auto received = co_await plexa::read_version(socket);
  if (!received) co_return std::unexpected(plexa::HandshakeError::from_read(received.error()));

  auto verdict = judge_version(*received);
  if (!verdict) co_return std::unexpected(verdict.error());

  const auto answer =
      *verdict == VersionVerdict::Serve ? plexa::VersionCommand::VerAck : plexa::VersionCommand::VerNack;
  auto written = co_await plexa::write_version(socket, answer, plexa::SERVER_VERSION);
  if (!written) co_return std::unexpected(plexa::HandshakeError::from_write(written.error()));

  if (*verdict == VersionVerdict::Refuse) {
    co_return std::unexpected(plexa::HandshakeError::invalid_version(received->version, plexa::SERVER_VERSION));
  }
  co_return std::expected<void, plexa::HandshakeError>{};
}

// A VerNack already written stays readable by the client after the close.
// Closing a socket that still holds unread input would make the client's
// reads end in a reset instead of a plain end of input, so that input is
// dropped first.
void close_after_answer(plexa::LocalSocket& socket) {
  std::error_code error;
  std::array<std::uint8_t, 4096> unread{};
  while (!error && socket.available(error) > 0) {
    socket.non_blocking(true, error);
    if (!error) socket.read_some(asio::buffer(unread), error);
  }
  socket.close(error);
}

}  // namespace

std::expected<VersionVerdict, plexa::HandshakeError> judge_version(const plexa::VersionMessage& message) {
  if (message.command != plexa::VersionCommand::Ver) {
    return std::unexpected(plexa::HandshakeError::unexpected_command(message.command, message.version));
  }
  if (message.version.major == 1 && message.version.minor == 0) return VersionVerdict::Serve;
  return VersionVerdict::Refuse;
}

asio::awaitable<void> exchange_version(actor::System& system, plexa::LocalSocket socket, ConnectionFactory factory,
                                       std::chrono::milliseconds deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(socket.get_executor(), deadline);
  // Named first: temporaries in the operand of a co_await expression are
  // destroyed twice by g++ 12.
  auto negotiation = negotiate(socket);
  auto expiry = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  auto race = std::move(negotiation) || std::move(expiry);
  auto outcome = co_await std::move(race);
  if (outcome.index() == 1) {
    // A silent client would hold its descriptor for ever.
    std::error_code ignored;
    socket.close(ignored);
    log::error(LOG_TARGET, "Closing a connection whose client did not complete the version handshake within {} ms",
               deadline.count());
    co_return;
  }
  auto negotiated = std::get<0>(std::move(outcome));
  if (!negotiated) {
    close_after_answer(socket);
    log::error(LOG_TARGET, "Error exchanging versions on connection initialization: {}",
               plexa::to_string(negotiated.error()));
    co_return;
  }
  factory(system, std::move(socket));
  log::info(LOG_TARGET, "New connection accepted. Version: {}", plexa::to_string(plexa::SERVER_VERSION));
}

}  // namespace tessary
