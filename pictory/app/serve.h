#pragma once
// The request loop of pictory: reads one request packet at a time from
// standard input, renders it and writes one reply packet to standard output.
// Runs as a coroutine on the io_context of the main thread; every call into
// the renderer happens there. JPEG files are written on `blocking_pool`.

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "error.h"

namespace pictory {

// Returns only when the program must end. A Decode error means a request
// could not be decoded (no reply was written); every other error is the one
// the program reports with "Error: ". The renderer is destroyed before this
// returns.
asio::awaitable<PictoryError> serve_requests(asio::thread_pool& blocking_pool);

}  // namespace pictory
