// The Server actor: owns the service's listener, accepts clients one after
// another and runs each client's version exchange as a task of its own. When
// descriptors or buffers run out, accepting rests for a moment and goes on.
// The first other accept failure that is not a passing condition stops it for
// good: it then wakes everyone waiting for its end and writes
// "!@!!!finished!!@1" to standard output.
//
// Everything here runs on the main thread, on the actor system's io_context.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "actor/actor.h"

#include "plexa/pipes/local_socket.h"
#include "tessary/client_limits.h"
#include "tessary/connection_factory.h"
#include "tessary/service_error.h"
#include "tessary/stop_notifier.h"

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
  // Binds the listener to the socket named after `base` ("qk_tq") in the
  // user's runtime folder, which it creates or checks first; clients get
  // `limits`. Fails with Pipe
  // when the folder is unfit or the path cannot be formed, and with IO when
  // the listener cannot be bound (also when another service holds the path).
  static std::expected<Server, ServiceError> create(actor::System& system, std::string_view base, ClientLimits limits);

  // Binds the listener to exactly `socket_path`, handing accepted
  // connections to `factory`, version 1's with `limits` when none is given
  // (tests give their own paths, factories and limits). A client whose
  // handshake is not complete within the limit is closed.
  static std::expected<Server, ServiceError> bind(actor::System& system, std::string_view socket_path,
                                                  ConnectionFactory factory = {}, ClientLimits limits = {});

  // The bound socket file, until the server starts; null afterwards.
  std::shared_ptr<plexa::SocketFile> socket_file() const;

  void started(actor::Context<Server>& context);
  void handle(InitConnection message, actor::Context<Server>& context);
  StopWaiter handle(WaitForStop message, actor::Context<Server>& context);

 private:
  Server(plexa::LocalListener listener, std::shared_ptr<StopNotifier> notifier, ConnectionFactory factory,
         ClientLimits limits)
      : listener_(std::move(listener)), notifier_(std::move(notifier)), factory_(std::move(factory)), limits_(limits) {}

  std::optional<plexa::LocalListener> listener_;  // moved into the accept loop when the server starts
  std::shared_ptr<StopNotifier> notifier_;
  ConnectionFactory factory_;
  ClientLimits limits_;
};

// Creates the server under `base` with `limits` for its clients, starts it
// and waits until it has stopped.
// Pipe or IO when it cannot be created; Mailbox when WaitForStop cannot be
// delivered or its reply is lost. `socket_file`, when given, receives the
// bound socket file as soon as it exists, so that the caller can remove it on
// an orderly end, whichever way that comes.
asio::awaitable<std::expected<void, ServiceError>> run_server(
    actor::System& system, std::string_view base, ClientLimits limits,
    std::shared_ptr<plexa::SocketFile>* socket_file = nullptr);

}  // namespace tessary
