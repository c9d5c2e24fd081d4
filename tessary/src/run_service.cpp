// The service's whole life: wires the logger, the generator and the server
// together and races the server against SIGINT, SIGTERM and SIGHUP.
#include "tessary/run_service.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "actor/actor.h"
#include "diag/fatal.h"
#include "diag/standard_streams.h"

#include "tessary/generator/actor.h"
#include "tessary/generator/child_process.h"
#include "tessary/log/log.h"
#include "tessary/notify/service_manager.h"
#include "tessary/server.h"
#include "tessary/service_error.h"

namespace tessary {
namespace {

constexpr std::string_view LOG_TARGET = "tessary";
constexpr std::string_view PIPE_BASE = "qk_tq";

using ServiceResult = std::expected<void, ServiceError>;

// Ctrl-C, and the ways an operator, systemd or a container runtime stop a
// service (SIGTERM) or a closed terminal ends it (SIGHUP), all end it alike.
// They are caught only from here on; before the race their default handling
// ends the process.
asio::awaitable<std::expected<void, std::error_code>> wait_for_ctrl_c() {
  asio::signal_set signals(co_await asio::this_coro::executor);
  std::error_code error;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    signals.add(signal, error);
    if (error) co_return std::unexpected(error);
  }
  auto [wait_error, signal] = co_await signals.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  if (wait_error) co_return std::unexpected(wait_error);
  co_return std::expected<void, std::error_code>{};
}

// A peer's fault is never a signal's: a child that died, a client gone, or a
// reader of standard error gone (tessary 2>&1 | head) make writes fail with
// EPIPE, which the writers handle, instead of killing the service. Asio's
// socket writes pass MSG_NOSIGNAL as well; this covers pipes and files.
void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

// Every client holds a descriptor; the soft limit (often 1024) would refuse
// clients long before the system runs short, so take all the hard limit allows.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Start-up before the race. Fails only when the logger cannot be installed.
ServiceResult start_up(actor::System& system, std::chrono::milliseconds render_time_limit) {
  if (auto logger = log::init_logger(); !logger) return std::unexpected(ServiceError::logger_error(logger.error()));
  log::info(LOG_TARGET, "Configuring pictory location: {}", "DEFAULT");

  // Starts the child and registers the generator actor; aborts with status
  // 101 when the child cannot be started.
  generator::configure_generator(system, std::nullopt, render_time_limit);

  log::info(LOG_TARGET, "Starting server on socket: {}", PIPE_BASE);
  return {};
}

// The two branches of the race; the first to complete decides the outcome.
struct CtrlCCompleted {
  std::expected<void, std::error_code> result;
};
struct ServerCompleted {
  ServiceResult result;
};
using RaceWinner = std::variant<CtrlCCompleted, ServerCompleted>;

// Runs SIGINT against the server on the main thread until one of them
// completes. The loser is left unfinished: the process ends right after.
RaceWinner race(asio::io_context& io_context, actor::System& system, ClientLimits limits,
                std::shared_ptr<plexa::SocketFile>& socket_file) {
  std::optional<RaceWinner> winner;
  auto decide = [&](RaceWinner outcome) {
    if (!winner) winner = std::move(outcome);
    io_context.stop();
  };
  asio::co_spawn(io_context, wait_for_ctrl_c(),
                 [&](const std::exception_ptr& error, std::expected<void, std::error_code> result) {
    if (error) std::rethrow_exception(error);
    decide(CtrlCCompleted{result});
  });
  asio::co_spawn(io_context, run_server(system, PIPE_BASE, limits, &socket_file),
                 [&](const std::exception_ptr& error, ServiceResult result) {
    if (error) std::rethrow_exception(error);
    decide(ServerCompleted{std::move(result)});
  });
  while (!winner) {
    if (io_context.stopped()) io_context.restart();
    io_context.run();
  }
  return std::move(*winner);
}

ServiceResult conclude(const RaceWinner& winner) {
  if (const auto* ctrl_c = std::get_if<CtrlCCompleted>(&winner)) {
    if (!ctrl_c->result) return std::unexpected(ServiceError::io_error(ctrl_c->result.error()));
    log::info(LOG_TARGET, "Exiting due to Ctrl-C input");
  } else {
    const auto& served = std::get<ServerCompleted>(winner).result;
    if (!served) return std::unexpected(served.error());
    log::info(LOG_TARGET, "Exiting as the server stopped");
  }
  log::info(LOG_TARGET, "Tessary is finished");
  return {};
}

int report_exit(const ServiceResult& result) {
  if (result) return 0;
  std::fprintf(stderr, "%sError: %s\n", log::standard_error_prefix(log::Level::Error).data(),
               debug_string(result.error()).c_str());
  return 1;
}

}  // namespace
}  // namespace tessary

// The runtime is not torn down piece by piece: the process ends at once with
// its status (diag::end_process), so the actors, connections and workspaces
// still on the main thread get no further messages or stop hooks, and the
// threads of database workers and watchers are not waited for. The child
// renderer is killed and reaped before the last log lines.
void tessary::run_service(std::chrono::milliseconds render_time_limit, ClientLimits client_limits) {
  if (!diag::fill_closed_standard_streams()) diag::end_process(diag::FAULT_STATUS);
  tessary::ignore_broken_pipes();
  tessary::raise_descriptor_limit();
  try {
    auto io_context = std::make_unique<asio::io_context>(1);
    auto system = std::make_unique<actor::System>(*io_context);
    auto started = tessary::start_up(*system, render_time_limit);
    if (!started) diag::end_process(tessary::report_exit(started));
    std::shared_ptr<plexa::SocketFile> socket_file;
    const auto winner = tessary::race(*io_context, *system, client_limits, socket_file);
    (void)tessary::notify::notify_stopping();
    // Before the last lines: nothing of the renderer may follow them.
    tessary::generator::kill_and_reap_children();
    const auto concluded = tessary::conclude(winner);
    // An orderly end leaves no socket file behind; the listener itself is
    // never destroyed, since the process ends without teardown.
    if (concluded && socket_file) socket_file->remove();
    diag::end_process(tessary::report_exit(concluded));
  } catch (const std::exception& error) {
    tessary::log::write_plain_line(tessary::log::Level::Error, std::string("tessary aborted: ") + error.what());
  } catch (...) {
    tessary::log::write_plain_line(tessary::log::Level::Error, "tessary aborted");
  }
  diag::end_process(diag::FAULT_STATUS);
}
