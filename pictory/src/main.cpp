// pictory: the child renderer of tessary. Serves render requests on its
// standard streams until an error ends it; it never ends with status 0.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>

#include "app/error.h"
#include "app/serve.h"

int main() {
  // A parent that stops reading must show up as a write error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);

  std::optional<asio::io_context> io;
  std::optional<asio::thread_pool> blocking_pool;
  try {
    io.emplace(1);
    blocking_pool.emplace(1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 101;
  }

  std::optional<pictory::PictoryError> ended;
  asio::co_spawn(*io, pictory::serve_requests(*blocking_pool),
                 [&ended](std::exception_ptr failure, pictory::PictoryError error) {
                   if (failure) std::rethrow_exception(failure);
                   ended = std::move(error);
                 });
  io->run();

  if (const auto* undecodable = std::get_if<pb::DecodeError>(&ended->payload)) {
    std::fprintf(stderr, "Failed decoding the request: %s\n", pb::debug_string(*undecodable).c_str());
    return 101;
  }
  std::fprintf(stderr, "Error: %s\n", pictory::debug_string(*ended).c_str());
  return 1;
}
