// Writing to the child's standard input without SIGPIPE. A write to a pipe
// whose reader has gone raises SIGPIPE, whose default action ends the whole
// service; a dead child must cost one failed request instead. Sockets have
// MSG_NOSIGNAL for this, pipes do not, so the signal is held back on the
// writing thread for the length of the write and, when the write raised it,
// taken off again before it is let through. Nothing process-wide changes.
//
// Main thread; `pipe` must be non-blocking and used by nobody else for
// writing until the write ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>

namespace tessary::generator {

// One write(2) on the non-blocking descriptor `fd`: the bytes taken, or the
// error (EPIPE when the reader has gone, EAGAIN when the pipe is full).
std::expected<std::size_t, std::error_code> write_without_sigpipe(int fd, std::span<const std::uint8_t> bytes);

// Writes all of `bytes`, waiting for room in the pipe as needed. An empty
// error code when everything was written.
asio::awaitable<std::error_code> write_all(asio::posix::stream_descriptor& pipe, std::span<const std::uint8_t> bytes);

}  // namespace tessary::generator
