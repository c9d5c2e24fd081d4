#include "tessary/src/connection/v1/connection.h"

#include <utility>

#include "plexa/src/pipes/packet.h"
#include "tessary/src/connection/v1/handler.h"
#include "tessary/src/connection/v1/log_target.h"
#include "tessary/src/connection/v1/notification.h"
#include "tessary/src/log/log.h"

namespace tessary::connection::v1 {
namespace {

void on_packet(actor::Context<ConnectionV1>& context, std::vector<std::uint8_t> bytes) {
  log::trace(LOG_TARGET, "Connection v1 received {} bytes", bytes.size());
  context.notify(IncomingPacket{std::move(bytes)});
}

// The connection's packet stream. It is the connection's own work, so it
// keeps the connection running until it ends and does not advance while a
// packet is handled. Its share of the socket is the read half: it goes when
// reading ends, whatever the reason.
asio::awaitable<void> read_packets(std::shared_ptr<plexa::LocalSocket> socket, actor::Context<ConnectionV1>& context) {
  log::debug(LOG_TARGET, "Started handling connection v1");
  for (;;) {
    auto packet = co_await plexa::read_packet(*socket);
    if (!packet) {
      // A length above the limit ends reading for good, like a closed socket:
      // the rest of the stream can no longer be framed.
      log::info(LOG_TARGET, "Connection closed: {}", plexa::to_string(packet.error()));
      break;
    }
    on_packet(context, std::move(*packet));
  }
  socket.reset();
  log::debug(LOG_TARGET, "Finished handling connection v1");
}

}  // namespace

actor::Address<ConnectionV1> ConnectionV1::create(actor::System& system, std::shared_ptr<plexa::LocalSocket> socket) {
  actor::Starter<ConnectionV1> starter(system, CONNECTION_MAILBOX_CAPACITY);
  starter.context().spawn(read_packets(socket, starter.context()));
  auto writer = writer::start_writer(system, std::move(socket)).recipient<writer::WritePacket>();
  return starter.start(ConnectionV1(std::move(writer)));
}

void ConnectionV1::started(actor::Context<ConnectionV1>&) { log::info(LOG_TARGET, "Started serving connection"); }

void ConnectionV1::stopped(actor::Context<ConnectionV1>&) {
  // The state (writer and workspace handles) is released with the actor
  // object right after this hook.
  log::info(LOG_TARGET, "Stopped serving connection");
}

actor::Atomic<void> ConnectionV1::handle(IncomingPacket packet, actor::Context<ConnectionV1>& context) {
  return {handle_packet(std::move(packet.bytes), context)};
}

void ConnectionV1::handle(registry::ItemNotification notification, actor::Context<ConnectionV1>& context) {
  handle_notification(context.executor(), writer(), std::move(notification.item));
}

asio::awaitable<void> ConnectionV1::handle_packet(std::vector<std::uint8_t> bytes,
                                                  actor::Context<ConnectionV1>& context) {
  DecodedPacket decoded = decode_packet(bytes);
  if (auto* unbound = std::get_if<Uninitialized>(&state_)) {
    actor::Recipient<writer::WritePacket> writer = unbound->writer;
    actor::Recipient<registry::ItemNotification> self = context.address().recipient<registry::ItemNotification>();
    auto result = co_await initialize_connection(context.system(), std::move(decoded), std::move(writer), std::move(self));
    finish_initialization(std::move(result));
  } else {
    auto& bound = std::get<Initialized>(state_);
    actor::Recipient<writer::WritePacket> writer = bound.writer;
    actor::Address<workspace::Workspace> workspace = bound.workspace;
    auto result = co_await handle_request(std::move(decoded), std::move(writer), std::move(workspace));
    if (!result) log_request_error(result.error());
  }
}

void ConnectionV1::finish_initialization(InitializationResult result) {
  if (!result) {
    log_request_error(result.error());
  } else if (!*result) {
    // "Connecttion" as the line has always read; log readers match it.
    log::info(LOG_TARGET, "Connecttion initialization attempt failed, error sent to client");
  } else {
    state_ = Initialized{std::move((*result)->writer), std::move((*result)->workspace)};
  }
}

const actor::Recipient<writer::WritePacket>& ConnectionV1::writer() const {
  return std::visit([](const auto& state) -> const actor::Recipient<writer::WritePacket>& { return state.writer; },
                    state_);
}

void connect_v1(actor::System& system, plexa::LocalSocket socket) {
  ConnectionV1::create(system, std::make_shared<plexa::LocalSocket>(std::move(socket)));
}

}  // namespace tessary::connection::v1
