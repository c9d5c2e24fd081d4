// tessary: the media library service. Wires the logger, the generator and the
// server together and races the server against SIGINT.
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <actor/actor.h>

#include "tessary/src/log/log.h"
#include "tessary/src/server.h"
#include "tessary/src/service_error.h"

namespace tessary {
namespace {

constexpr std::string_view TARGET = "tessary";
constexpr std::string_view PIPE_BASE = "qk_tq";
constexpr int EXIT_ABORTED = 101;

using ServiceResult = std::expected<void, ServiceError>;

// SIGINT is caught only from here on; before the race its default handling
// ends the process.
asio::awaitable<std::expected<void, std::error_code>> wait_for_ctrl_c() {
  asio::signal_set signals(co_await asio::this_coro::executor);
  std::error_code error;
  signals.add(SIGINT, error);
  if (error) co_return std::unexpected(error);
  auto [wait_error, signal] = co_await signals.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  if (wait_error) co_return std::unexpected(wait_error);
  co_return std::expected<void, std::error_code>{};
}

asio::awaitable<ServiceResult> async_main(actor::System& system) {
  if (auto logger = log::init_logger(); !logger) {
    co_return std::unexpected(ServiceError::logger_error(logger.error()));
  }
  log::info(TARGET, "Configuring pictory location: {}", "DEFAULT");

  // Generator start-up goes here: configure_generator with no location starts
  // the child and registers the generator actor; it aborts with status 101
  // when the child cannot be started.

  log::info(TARGET, "Starting server on socket: {}", PIPE_BASE);
  using namespace asio::experimental::awaitable_operators;
  auto winner = co_await (wait_for_ctrl_c() || run_server(system, PIPE_BASE));
  if (winner.index() == 0) {
    const auto& ctrl_c = std::get<0>(winner);
    if (!ctrl_c) co_return std::unexpected(ServiceError::io_error(ctrl_c.error()));
    log::info(TARGET, "Exiting due to Ctrl-C input");
  } else {
    const auto& served = std::get<1>(winner);
    if (!served) co_return std::unexpected(served.error());
    log::info(TARGET, "Exiting as the server stopped");
  }
  log::info(TARGET, "Tessary is finished");
  co_return ServiceResult{};
}

int report_exit(const ServiceResult& result) {
  if (result) return 0;
  std::fprintf(stderr, "Error: %s\n", debug_string(result.error()).c_str());
  return 1;
}

}  // namespace
}  // namespace tessary

int main() {
  asio::io_context io_context(1);
  std::optional<tessary::ServiceResult> result;
  std::exception_ptr failure;
  {
    actor::System system(io_context);
    asio::co_spawn(io_context, tessary::async_main(system),
                   [&](std::exception_ptr error, tessary::ServiceResult outcome) {
                     failure = error;
                     result = std::move(outcome);
                     // Whatever still runs (the server, connections) goes down with the runtime.
                     io_context.stop();
                   });
    io_context.run();
  }
  if (failure || !result) {
    try {
      if (failure) std::rethrow_exception(failure);
      std::fputs("tessary aborted: the main task did not finish\n", stderr);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "tessary aborted: %s\n", error.what());
    } catch (...) {
      std::fputs("tessary aborted\n", stderr);
    }
    return tessary::EXIT_ABORTED;
  }
  return tessary::report_exit(*result);
}
