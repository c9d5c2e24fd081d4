/*
 * Runs pictory's request loop. Each pass reads one packet from standard input, decodes it, renders
 * a snapshot on the loop's thread, writes the JPEG on the blocking pool and sends one encoded
 * reply to standard output. Media that will not open or yields no bitmap gets an error reply, and
 * the loop goes on. Every other failure ends the loop as a PictoryError.
 */
#include "serve.h"

#include "diag/debug_text.h"
#include "plexa/pipes/packet.h"
#include "proto/codec.h"
#include "proto/debug_text.h"
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <iostream>

#include "convert/take_snapshot.h"
#include "convert/transformation.h"
#include "renderer_setup.h"
#include "reply.h"

namespace pictory {
namespace {

// Flushing after each line sends it out before the loop blocks waiting on standard input.
void log_line(const std::string& line) { std::cerr << line << '\n' << std::flush; }

IoError to_io_error(const plexa::PacketError& error) {
  // An oversized packet becomes invalid data carrying the packet's own text. An end inside a
  // payload becomes an early eof, and an end between packets a bare unexpected eof.
  if (error.is_too_big()) return IoError::custom(IoErrorKind::InvalidData, plexa::to_string(error));
  if (error.is_end_in_payload()) return IoError::custom(IoErrorKind::UnexpectedEof, "early eof");
  if (error.is_end_of_input()) return IoError::simple(IoErrorKind::UnexpectedEof);
  const std::error_code& failed = std::get<plexa::PacketError::Io>(error.value).error;
  // Asio reports operating-system failures in a category of its own.
  if (failed.category() == asio::error::get_system_category()) return IoError::from_errno(failed.value());
  return IoError::from_error_code(failed);
}

// A handle on one of the standard streams for one operation. The descriptor
// belongs to the process, so it is released, never closed.
class StandardStream {
 public:
  explicit StandardStream(const asio::any_io_executor& executor) : stream_(executor) {}
  StandardStream(const StandardStream&) = delete;
  StandardStream& operator=(const StandardStream&) = delete;
  // Releasing gives the descriptor back without closing it, so standard input and output stay open
  // for the next packet.
  ~StandardStream() {
    if (stream_.is_open()) stream_.release();
  }
  std::error_code assign(int fd) {
    asio::error_code error;
    stream_.assign(fd, error);
    return error;
  }
  asio::posix::stream_descriptor& get() { return stream_; }

 private:
  asio::posix::stream_descriptor stream_;
};

// One request packet. An end of input inside the payload is told apart from
// one between packets: the parent went away mid-request.
asio::awaitable<std::expected<std::vector<std::uint8_t>, IoError>> read_request_packet(asio::any_io_executor executor) {
  StandardStream input(executor);
  // A failure to wrap standard input goes through the same mapping as a failed read.
  if (const auto error = input.assign(STDIN_FILENO))
    co_return std::unexpected(to_io_error(plexa::PacketError::from_io(error)));
  auto packet = co_await plexa::read_packet(input.get());
  if (!packet) co_return std::unexpected(to_io_error(packet.error()));
  co_return std::move(*packet);
}

asio::awaitable<std::expected<void, plexa::PacketError>> write_reply_packet(asio::any_io_executor executor,
                                                                            std::vector<std::uint8_t> payload) {
  StandardStream output(executor);
  if (const auto error = output.assign(STDOUT_FILENO)) co_return std::unexpected(plexa::PacketError::from_io(error));
  co_return co_await plexa::write_packet(output.get(), payload);
}

asio::awaitable<std::expected<void, JpegError>> jpeg_task(std::vector<std::uint8_t> pixels, std::uint64_t byte_count,
                                                          std::uint32_t width, std::uint32_t height,
                                                          std::string output) {
  // Runs on whichever executor spawns it. handle_request spawns it on the blocking pool, so
  // writing the file does not hold the loop's thread.
  co_return write_jpeg(std::move(pixels), byte_count, width, height, output);
}

// Renders one request; the reply to send, or the error that ends the program.
asio::awaitable<std::expected<proto::pictory::ResponseEnvelope, PictoryError>> handle_request(
    pictory::bridge::ThumbnailRenderer& renderer, proto::pictory::Request request, asio::thread_pool& blocking_pool) {
  auto transformation = request.transformation ? std::move(*request.transformation) : default_transformation();
  auto effects = convert_effects(std::move(transformation.effects));
  const auto values = snapshot_values(transformation);

  auto attempt = take_snapshot(renderer, request.input, effects, values, std::cerr);
  // Media that fails to open and a missing bitmap become error replies, not PictoryErrors, so the
  // loop answers and then waits for the next request.
  if (!attempt.media) co_return error_reply(INVALID_FILE);
  if (!attempt.snapshot) co_return error_reply(NO_BITMAP);

  auto& snapshot = *attempt.snapshot;
  // as_tuple hands back the task's exception, if any, beside its result instead of rethrowing it
  // here. The pixels are moved into the task and the output path is copied.
  auto [failure, written] = co_await asio::co_spawn(
      blocking_pool,
      jpeg_task(std::move(snapshot.pixels), attempt.byte_count, snapshot.width, snapshot.height, request.output),
      asio::experimental::as_tuple(asio::use_awaitable));
  // A task that threw becomes a Join error. It carries the exception's text, or a fixed text for a
  // non-standard exception, and either way it ends the program.
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      co_return std::unexpected(PictoryError{PictoryError::Join{e.what()}});
    } catch (...) {
      co_return std::unexpected(PictoryError{PictoryError::Join{"the JPEG task failed"}});
    }
  }
  // A failed JPEG write also ends the program, unlike the two render failures above.
  if (!written) co_return std::unexpected(PictoryError{PictoryError::Jpeg{written.error()}});
  co_return metadata_reply(media_info(std::move(request.input), *attempt.media));
}

}  // namespace

asio::awaitable<PictoryError> serve_requests(asio::thread_pool& blocking_pool) {
  log_line("[pictory] Started....");
  // Setup failures return before the loop starts. After that, the loop runs until a read, decode,
  // render or write fails.
  auto resources = resource_path();
  if (!resources) co_return PictoryError{PictoryError::Io{resources.error()}};
  log_line("[pictory] Resource Path: " + diag::debug_path(*resources));
  auto renderer = create_renderer(*resources);
  if (!renderer) co_return PictoryError{PictoryError::ThumbnailEngine{renderer.error()}};

  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    log_line("[pictory] Waiting for a request....");
    auto payload = co_await read_request_packet(executor);
    if (!payload) co_return PictoryError{PictoryError::Io{payload.error()}};

    auto request = proto::pictory::decode_pictory_request(*payload);
    if (!request) co_return PictoryError{PictoryError::Decode{std::move(request.error())}};
    log_line("[pictory] Handling request: " + proto::pictory::format_request_debug(*request));

    auto reply = co_await handle_request(**renderer, std::move(*request), blocking_pool);
    // Render errors are already PictoryErrors and pass through unchanged.
    if (!reply) co_return std::move(reply.error());

    const auto sent = co_await write_reply_packet(executor, proto::pictory::encode_pictory_response(*reply));
    if (!sent) co_return PictoryError{PictoryError::Io{to_io_error(sent.error())}};
  }
}

}  // namespace pictory
