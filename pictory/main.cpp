// pictory: the child renderer of tessary. Serves render requests on its
// standard streams until an error ends it; it never ends with status 0.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>

#include "diag/fatal.h"
#include "diag/journal.h"
#include "diag/standard_streams.h"
#include "app/error.h"
#include "app/serve.h"

namespace {

// Every thumbnail allocates and frees the same decoder pictures and buffers.
// By default glibc maps large blocks afresh and hands freed memory straight
// back to the system, so each request pays again for touching every page of
// them, which costs more than decoding. Keeping them in the heap (up to the
// largest threshold glibc takes) and trimming only far above a decoder's
// working set lets the next request reuse pages already resident.
//
// All of it in one arena: by default each thread that allocates (a
// decoder's frame threads, its row threads, the JPEG thread) gets an arena
// of its own, and what one decoder's threads freed stays in theirs, out of
// reach of the next file's decoder, which allocates from other threads. The
// next file then adds its memory on top of what earlier ones left (a 4K
// 10-bit clip after a 1080p one: 16 MB more at the peak). Decoders allocate
// little while they decode (their pictures come from pools), so their
// threads hardly meet on the arena's lock.
void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  mallopt(M_ARENA_MAX, 1);
}

// Standard error is the service's, the journal under systemd: the lines that
// end the renderer are errors there.
const char* error_prefix() { return diag::standard_error_prefix(diag::Priority::Error).data(); }

}  // namespace

int main() {
  // Its standard streams are the protocol; only a closed one is filled.
  if (!diag::fill_closed_standard_streams()) diag::end_process(diag::FAULT_STATUS);
  keep_freed_memory();
  // A parent that stops reading must show up as a write error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);

  std::optional<asio::io_context> io;
  std::optional<asio::thread_pool> blocking_pool;
  try {
    io.emplace(1);
    blocking_pool.emplace(1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%sFailed building the Runtime: %s\n", error_prefix(), e.what());
    return 101;
  }

  std::optional<pictory::PictoryError> ended;
  asio::co_spawn(*io, pictory::serve_requests(*blocking_pool),
                 [&ended](const std::exception_ptr& failure, pictory::PictoryError error) {
    if (failure) std::rethrow_exception(failure);
    ended = std::move(error);
  });
  io->run();
  // The loop ends only when serving has, with its error.
  if (!ended) diag::fatal("The request loop ended without an outcome");

  if (const auto* undecodable = std::get_if<pictory::PictoryError::Decode>(&ended->value)) {
    std::fprintf(stderr, "%sFailed decoding the request: %s\n", error_prefix(),
                 proto::debug_string(undecodable->error).c_str());
    return 101;
  }
  std::fprintf(stderr, "%sError: %s\n", error_prefix(), pictory::debug_string(*ended).c_str());
  return 1;
}
