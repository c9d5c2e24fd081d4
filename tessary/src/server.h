// The Server actor: owns the service's listener, accepts clients one after
// another and runs each client's version exchange as a task of its own. The
// first accept failure that is not a passing condition stops it for good: it
// then wakes everyone waiting for its end and writes "!@!!!finished!!@1" to
// standard output.
//
// Everything here runs on the main thread, on the actor system's io_context.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include <actor/actor.h>

#include "plexa/src/pipes/local_socket.h"
#include "tessary/src/connection_factory.h"
#include "tessary/src/service_error.h"
#include "tessary/src/stop_notifier.h"

namespace tessary {

// Sent by the server to itself for every accepted client, in accept order.
struct InitConnection {
  using Result = void;
  plexa::LocalSocket stream;
};

// Sent once by run_server. The reply is a waiter registered while the message
// is handled, so a stop after the handling is never missed; it completes when
// the server has stopped, even after the actor itself is gone.
struct WaitForStop {
  using Result = StopWaiter;
};

class Server : public actor::Actor<Server> {
 public:
  // Binds the listener under the pipe name formed from `base` ("qk_tq").
  // Fails with Pipe when the name cannot be formed and with IO when the
  // listener cannot be bound (also when another service holds the name).
  static std::expected<Server, ServiceError> create(actor::System& system, std::string_view base);

  // Binds the listener under exactly `socket_name`, handing accepted
  // connections to `factory` (tests give their own names and factories).
  static std::expected<Server, ServiceError> bind(actor::System& system, std::string_view socket_name,
                                                 ConnectionFactory factory = start_connection_v1);

  void started(actor::Context<Server>& context);
  void handle(InitConnection message, actor::Context<Server>& context);
  StopWaiter handle(WaitForStop message, actor::Context<Server>& context);

 private:
  Server(plexa::LocalListener listener, std::shared_ptr<StopNotifier> notifier, ConnectionFactory factory)
      : listener_(std::move(listener)), notifier_(std::move(notifier)), factory_(std::move(factory)) {}

  std::optional<plexa::LocalListener> listener_;  // moved into the accept loop when the server starts
  std::shared_ptr<StopNotifier> notifier_;
  ConnectionFactory factory_;
};

// Creates the server under `base`, starts it and waits until it has stopped.
// Pipe or IO when it cannot be created; Mailbox when WaitForStop cannot be
// delivered or its reply is lost.
asio::awaitable<std::expected<void, ServiceError>> run_server(actor::System& system, std::string_view base);

}  // namespace tessary
