#include "tessary/src/connection_factory.h"

#include <array>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace tessary {
namespace {

asio::awaitable<void> hold_open(plexa::LocalSocket socket) {
  std::array<std::uint8_t, 4096> discarded{};
  for (;;) {
    auto [error, read] =
        co_await socket.async_read_some(asio::buffer(discarded), asio::experimental::as_tuple(asio::use_awaitable));
    if (error) co_return;
  }
}

}  // namespace

void start_connection_v1(actor::System& system, plexa::LocalSocket socket) {
  asio::co_spawn(system.io_context(), hold_open(std::move(socket)), asio::detached);
}

}  // namespace tessary
