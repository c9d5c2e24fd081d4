// GeneratorClient: the running `pictory` child and one request/reply exchange
// at a time over its standard streams.
//
// Lives on the main thread. `execute` needs the client to itself for its
// whole duration: the generator actor moves the client into the exchange and
// back, so two exchanges can never interleave on the pipes.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <span>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include "proto/pictory.h"
#include "tessary/generator/child_process.h"
#include "tessary/generator/error.h"

namespace tessary::generator {

class GeneratorClient {
 public:
  // Starts `executable` with no arguments (see find_executable). Fails with Io.
  static std::expected<GeneratorClient, GeneratorClientError> spawn_generator(const asio::any_io_executor& executor,
                                                                              const std::string& executable);

  // One exchange: the request as one packet on the child's input, one packet
  // back from its output, judged. A child that has not replied `limit` after
  // the request was written is killed and the exchange fails with an Io error
  // saying so.
  asio::awaitable<std::expected<proto::pictory::MediaInfo, GeneratorClientError>> execute(
      proto::pictory::Request request, std::chrono::milliseconds limit);

  // False when the child is known to have exited, or when an exchange left
  // it unusable: its pipes closed, out of step after a refused reply, or
  // killed for taking too long.
  bool is_generator_running();

  pid_t pid() const { return child_.pid(); }

  // Whether the last exchange failed because the child had gone before it
  // took the request (its input was closed): no render was tried.
  bool request_unread() const { return request_unread_; }

 private:
  explicit GeneratorClient(ChildProcess child) : child_(std::move(child)) {}

  asio::awaitable<std::expected<proto::pictory::MediaInfo, GeneratorClientError>> exchange(
      std::span<const std::uint8_t> packet, std::chrono::milliseconds limit);
  asio::awaitable<std::expected<proto::pictory::MediaInfo, GeneratorClientError>> write_and_read(
      std::span<const std::uint8_t> packet);
  asio::awaitable<std::expected<proto::pictory::MediaInfo, GeneratorClientError>> read_reply();
  asio::awaitable<void> kill_when_due(asio::steady_timer& timer);

  ChildProcess child_;
  bool out_of_step_ = false;
  bool request_unread_ = false;
};

}  // namespace tessary::generator
