// The version exchange that opens every client connection: read the client's
// 8-byte handshake, answer VerAck or VerNack with SERVER_VERSION, and hand an
// accepted connection to the factory of its version. Each exchange is a task
// of its own on the main thread; a silent client holds only its own socket.
#pragma once

#include <chrono>
#include <expected>

#include <asio/awaitable.hpp>

#include "actor/system.h"

#include "plexa/pipes/local_socket.h"
#include "plexa/version.h"
#include "tessary/connection_factory.h"

namespace tessary {

// What the service answers to a well-formed handshake.
enum class VersionVerdict {
  Serve,   // VerAck, then the version-1 factory
  Refuse,  // VerNack, then close
};

// Ver with major 1 and minor 0 (any patch) is served; any other Ver is
// refused; VerAck or VerNack from a client is UnexpectedCommand.
std::expected<VersionVerdict, plexa::HandshakeError> judge_version(const plexa::VersionMessage& message);

// Runs the exchange on `socket`. On success the socket goes to `factory` and
// "New connection accepted. Version: ..." is logged; on failure, or when the
// client has not completed it within `deadline`, the socket is closed and
// that logged. Never throws.
asio::awaitable<void> exchange_version(actor::System& system, plexa::LocalSocket socket, ConnectionFactory factory,
                                       std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace tessary
