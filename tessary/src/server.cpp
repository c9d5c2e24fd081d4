#include "tessary/server.h"

#include "actor/default_mailbox.h"

#include <chrono>
#include <cstdio>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "plexa/pipe_name.h"
#include "plexa/runtime_folder.h"
#include "tessary/log/log.h"
#include "tessary/notify/service_manager.h"
#include "version_exchange.h"
#include "server_log_target.h"

namespace tessary {
namespace {

// How long accepting rests when descriptors or buffers have run out: long
// enough not to spin, short enough that a waiting client hardly notices.
constexpr auto EXHAUSTION_PAUSE = std::chrono::milliseconds(100);

// The runtime folder keeps other users out; this check stays as a second
// line of defence: only processes of the service's own user may talk to it.
bool admit_peer(plexa::LocalSocket& socket) {
  auto peer = plexa::peer_credentials(socket);
  if (!peer) {
    log::error(LOG_TARGET, "Refused a connection whose peer cannot be identified: {}", peer.error().message());
    return false;
  }
  if (!plexa::is_same_user(*peer)) {
    log::error(LOG_TARGET, "Refused a connection from process {} of another user (uid {})", peer->pid, peer->uid);
    return false;
  }
  return true;
}

// Runs beside the actor rather than as its spawned work: the address it holds
// keeps the server running until accepting fails, and a runtime torn down with
// the loop still waiting needs nothing from the actor to drop it.
asio::awaitable<void> accept_clients(plexa::LocalListener listener, [[maybe_unused]] actor::Address<Server> self,
                                     actor::Context<Server>& context, std::shared_ptr<StopNotifier> notifier) {
  log::info(LOG_TARGET, "!!!!!Started listening!!!!!");
  asio::steady_timer pause(context.executor());
  bool exhausted = false;  // one Error line per episode of exhaustion
  for (;;) {
    auto accepted = co_await listener.accept();
    if (!accepted) {
      if (plexa::is_transient_accept_error(accepted.error())) continue;
      if (plexa::is_exhaustion_accept_error(accepted.error())) {
        // Clients wait in the backlog meanwhile; they are served once the
        // connections that hold descriptors close.
        if (!exhausted) {
          log::error(LOG_TARGET, "Server cannot accept a client for now: {}. Retrying every {} ms.",
                     accepted.error().message(), EXHAUSTION_PAUSE.count());
        }
        exhausted = true;
        pause.expires_after(EXHAUSTION_PAUSE);
        co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        continue;
      }
      log::error(LOG_TARGET, "Server received error: {}. Stopping.", accepted.error().message());
      break;
    }
    if (exhausted) {
      log::info(LOG_TARGET, "Server accepts clients again");
      exhausted = false;
    }
    if (!admit_peer(*accepted)) continue;  // dropping the socket closes it before any handshake
    context.notify(InitConnection{std::move(*accepted)});
  }
  { [[maybe_unused]] const auto closed = std::move(listener); }  // no accept is tried again
  notifier->fire();
  context.stop();
  std::fputs("!@!!!finished!!@1\n", stdout);
  std::fflush(stdout);
}

// The error line main prints says what failed but not where; this line,
// logged just before it, names the socket.
ServiceError bind_failure(std::string_view socket_path, std::error_code error) {
  const std::string name = plexa::pipe_debug_name(socket_path);
  if (error == std::errc::file_exists) {
    log::error(LOG_TARGET,
               "Cannot listen on socket {}: {} is taken by a file that is not a socket; move it away and start again",
               name, name);
  } else if (error == asio::error::address_in_use) {
    log::error(LOG_TARGET, "Cannot listen on socket {}: another tessary is running and holds it", name);
  } else {
    log::error(LOG_TARGET, "Cannot listen on socket {}: {}", name, error.message());
  }
  return ServiceError::io_error(error);
}

}  // namespace

std::expected<Server, ServiceError> Server::create(actor::System& system, std::string_view base, ClientLimits limits) {
  auto folder = plexa::runtime_folder();
  if (!folder) return std::unexpected(ServiceError::pipe(folder.error().code, folder.error().detail));
  if (auto prepared = plexa::prepare_runtime_folder(*folder); !prepared) {
    return std::unexpected(ServiceError::pipe(prepared.error().code, prepared.error().detail));
  }
  auto path = plexa::socket_path_in(*folder, base);
  if (!path) return std::unexpected(ServiceError::pipe(path.error().code, path.error().detail));
  return bind(system, *path, connection_v1_factory(limits), limits);
}

std::expected<Server, ServiceError> Server::bind(actor::System& system, std::string_view socket_path,
                                                 ConnectionFactory factory, ClientLimits limits) {
  auto executor = system.io_context().get_executor();
  auto listener = plexa::LocalListener::bind(executor, socket_path);
  if (!listener) return std::unexpected(bind_failure(socket_path, listener.error()));
  log::info(LOG_TARGET, "Server running at {}", plexa::pipe_debug_name(listener->name()));
  (void)notify::notify_ready();
  if (!factory) factory = connection_v1_factory(limits);
  return Server(std::move(*listener), std::make_shared<StopNotifier>(executor), std::move(factory), limits);
}

void Server::started(actor::Context<Server>& context) {
  if (!listener_) throw std::logic_error("It's set on creationg and is not taken anywhere else");
  auto listener = std::move(*listener_);
  listener_.reset();
  log::info(LOG_TARGET, "Server started");
  asio::co_spawn(context.executor(), accept_clients(std::move(listener), context.address(), context, notifier_),
                 asio::detached);
}

void Server::handle(InitConnection message, actor::Context<Server>& context) {
  log::debug(LOG_TARGET, "InitConnection");
  asio::co_spawn(context.executor(),
                 exchange_version(context.system(), std::move(message.stream), factory_, limits_.handshake_deadline),
                 asio::detached);
}

StopWaiter Server::handle(WaitForStop, actor::Context<Server>&) { return notifier_->register_waiter(); }

std::shared_ptr<plexa::SocketFile> Server::socket_file() const { return listener_ ? listener_->file() : nullptr; }

asio::awaitable<std::expected<void, ServiceError>> run_server(actor::System& system, std::string_view base,
                                                              ClientLimits limits,
                                                              std::shared_ptr<plexa::SocketFile>* socket_file) {
  auto server = Server::create(system, base, limits);
  if (!server) co_return std::unexpected(server.error());
  if (socket_file != nullptr) *socket_file = server->socket_file();
  auto address = actor::start(system, std::move(*server), actor::DEFAULT_MAILBOX);
  auto waiter = co_await address.send(WaitForStop{});
  if (!waiter) co_return std::unexpected(ServiceError::mailbox_error(waiter.error()));
  co_await waiter->wait();
  co_return std::expected<void, ServiceError>{};
}

}  // namespace tessary
