// ConnectionV1: serves one client after the version exchange settled on
// protocol version 1. It reads the client's packets, handles them strictly one
// after another (each to its end, reply written, before anything else), and
// forwards the item notifications of the workspace it subscribed to.
//
// An actor on the main thread. Nobody keeps its address: it runs until its
// packet stream has ended, no request is in progress and no strong handle of
// it exists. Its state holds the only lasting handle of its writer and its
// connection's lasting address of the workspace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include <actor/actor.h>
#include <asio/awaitable.hpp>

#include "plexa/src/pipes/local_socket.h"
#include "tessary/src/connection/v1/initialize.h"
#include "tessary/src/registry/item_notification.h"
#include "tessary/src/workspace/workspace.h"
#include "tessary/src/writer/writer.h"

namespace tessary::connection::v1 {

inline constexpr std::size_t CONNECTION_MAILBOX_CAPACITY = 16;

// One packet payload, handed by the connection's reader to the connection
// itself through its own context (outside the mailbox's capacity).
struct IncomingPacket {
  std::vector<std::uint8_t> bytes;
  using Result = void;
};

class ConnectionV1 : public actor::Actor<ConnectionV1> {
 public:
  struct Uninitialized {
    actor::Recipient<writer::WritePacket> writer;
  };
  struct Initialized {
    actor::Recipient<writer::WritePacket> writer;
    actor::Address<workspace::Workspace> workspace;
  };
  using ConnectionState = std::variant<Uninitialized, Initialized>;

  // Starts a writer on the socket and a connection that reads from it; the
  // returned address may be dropped.
  static actor::Address<ConnectionV1> create(actor::System& system, std::shared_ptr<plexa::LocalSocket> socket);

  ConnectionV1(ConnectionV1&&) noexcept = default;
  ConnectionV1& operator=(ConnectionV1&&) noexcept = default;

  void started(actor::Context<ConnectionV1>& context);
  void stopped(actor::Context<ConnectionV1>& context);

  // Atomic: the waiting rule. No mailbox message, no further packet and no
  // read of the socket until the packet's handling, reply written, has ended.
  actor::Atomic<void> handle(IncomingPacket packet, actor::Context<ConnectionV1>& context);
  // Hands the item to a notification task and returns at once.
  void handle(registry::ItemNotification notification, actor::Context<ConnectionV1>& context);

 private:
  explicit ConnectionV1(actor::Recipient<writer::WritePacket> writer) : state_(Uninitialized{std::move(writer)}) {}

  asio::awaitable<void> handle_packet(std::vector<std::uint8_t> bytes, actor::Context<ConnectionV1>& context);
  void finish_initialization(InitializationResult result);
  const actor::Recipient<writer::WritePacket>& writer() const;

  ConnectionState state_;
};

// The version-1 entry of the version exchange: starts a ConnectionV1 on the
// socket and keeps nothing of it. Main thread.
void connect_v1(actor::System& system, plexa::LocalSocket socket);

}  // namespace tessary::connection::v1
