// ConnectionV1: serves one client after the version exchange settled on
// protocol version 1. It reads the client's packets, handles them strictly one
// after another (each to its end, reply written, before anything else), and
// forwards the item notifications of the workspace it subscribed to.
//
// An actor on the main thread. Nobody keeps its address: it runs until its
// packet stream has ended, no request is in progress and no strong handle of
// it exists. It owns its writer, and its state holds the connection's lasting
// address of the workspace.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <memory>
#include <variant>
#include <vector>

#include "actor/actor.h"
#include <asio/awaitable.hpp>
#include "proto/tessary.h"

#include "plexa/pipes/local_socket.h"
#include "tessary/connection/v1/requests.h"
#include "tessary/registry/item_notification.h"
#include "tessary/workspace/workspace.h"
#include "tessary/writer/writer.h"

namespace tessary::connection::v1 {

// What a connection takes from its server: how long a packet may take once
// begun (none: no limit), and the bound all the server's clients share on
// what they leave unread (none: only each connection's own).
struct ConnectionSettings {
  std::optional<std::chrono::milliseconds> packet_deadline;
  std::shared_ptr<writer::ServiceBacklog> service_backlog;
};

class ConnectionV1 : public actor::Actor<ConnectionV1> {
 public:
  struct Uninitialized {};
  struct Initialized {
    actor::Address<workspace::Workspace> workspace;
  };
  using ConnectionState = std::variant<Uninitialized, Initialized>;

  // Starts a connection that reads packets from the socket and writes through
  // a writer of its own; the returned address may be dropped.
  static actor::Address<ConnectionV1> create(actor::System& system, std::shared_ptr<plexa::LocalSocket> socket,
                                             ConnectionSettings settings = {});

  ConnectionV1(ConnectionV1&&) noexcept = default;
  ConnectionV1& operator=(ConnectionV1&&) noexcept = default;

  // Starts the packet stream as the connection's own work.
  void started(actor::Context<ConnectionV1>& context);
  // Closes the writer: the socket closes and whatever the client still owes
  // is released.
  void stopped(actor::Context<ConnectionV1>& context);

  // Queues the item on the writer and returns at once. During a request the
  // writer holds it back until the request's reply is queued, so it reaches
  // the client after that reply.
  void handle(registry::ItemNotification notification, actor::Context<ConnectionV1>& context);

 private:
  ConnectionV1(std::shared_ptr<plexa::LocalSocket> socket, std::shared_ptr<writer::Writer> writer,
               std::optional<std::chrono::milliseconds> packet_deadline)
      : socket_(std::move(socket)), writer_(std::move(writer)), packet_deadline_(packet_deadline) {}

  // The waiting rule: each packet is handled to its end, reply written,
  // before the next one is read.
  asio::awaitable<void> serve_packets(std::shared_ptr<plexa::LocalSocket> socket,
                                      actor::Context<ConnectionV1>& context);
  asio::awaitable<void> handle_packet(std::vector<std::uint8_t> bytes, actor::Context<ConnectionV1>& context);
  void finish_initialization(InitializationResult result);

  std::shared_ptr<plexa::LocalSocket> socket_;  // handed to the packet stream when the actor starts
  std::shared_ptr<writer::Writer> writer_;
  std::optional<std::chrono::milliseconds> packet_deadline_;
  ConnectionState state_;
};

// The version-1 entry of the version exchange: starts a ConnectionV1 on the
// socket and keeps nothing of it. Main thread.
void connect_v1(actor::System& system, plexa::LocalSocket socket, ConnectionSettings settings = {});

// ---- Notifications ----
// The connection's handler of ItemNotification calls handle_notification,
// which returns at once: the encoded packet waits in the writer, behind the
// reply of a request in progress, until the socket takes it. Main thread only.

// Wraps `item` in a notification ServerMessage, encodes it and queues it on
// `writer`; a failure to write it is logged by the writer's loss report.
void handle_notification(writer::Writer& writer, proto::tessary::Item item);

// The writer's report of notifications it could not write: Error
// "Error sending notification: {}", with their number in parentheses behind
// it when more than one went at once (a stopped connection's backlog). A lost
// notification is not sent again.
void log_lost_notification(const writer::WriteError& error, std::size_t count);

// Error "Error sending notification: {}".
void log_notification_error(const ConnectionError& error);

}  // namespace tessary::connection::v1
