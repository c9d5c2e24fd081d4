#include "tessary/generator/client.h"

#include <utility>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include "plexa/pipes/packet.h"
#include "proto/codec.h"
#include "proto/debug_text.h"
#include "tessary/log/log.h"
#include "pipe_write.h"

namespace tessary::generator {
namespace {

constexpr std::string_view LOG_TARGET = "tessary::generator::client";

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// clang before 17 deduces no aggregate's arguments without a guide.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

GeneratorClientError io_error(std::string text) { return {GeneratorClientError::Io{std::move(text)}}; }

// "30 s", or "250 ms" for a limit that is not whole seconds.
std::string describe_limit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

std::expected<proto::pictory::MediaInfo, GeneratorClientError> judge(std::span<const std::uint8_t> payload) {
  auto envelope = proto::pictory::decode_pictory_response(payload);
  if (!envelope) return std::unexpected(GeneratorClientError{GeneratorClientError::Protobuf{envelope.error()}});
  return std::visit(
      Overloaded{
          [](std::monostate) -> std::expected<proto::pictory::MediaInfo, GeneratorClientError> {
            return std::unexpected(GeneratorClientError{GeneratorClientError::NoResult{}});
          },
          [](proto::pictory::Error& error) -> std::expected<proto::pictory::MediaInfo, GeneratorClientError> {
            return std::unexpected(GeneratorClientError{GeneratorClientError::Generator{std::move(error.message)}});
          },
          [](proto::pictory::Response& response) -> std::expected<proto::pictory::MediaInfo, GeneratorClientError> {
            if (!response.metadata) return std::unexpected(GeneratorClientError{GeneratorClientError::NoMetadata{}});
            return std::move(*response.metadata);
          },
      },
      envelope->result);
}

}  // namespace

std::expected<GeneratorClient, GeneratorClientError> GeneratorClient::spawn_generator(
    const asio::any_io_executor& executor, const std::string& executable) {
  auto child = ChildProcess::spawn(executor, executable);
  if (!child) return std::unexpected(io_error(child.error().message()));
  return GeneratorClient(std::move(*child));
}

asio::awaitable<std::expected<proto::pictory::MediaInfo, GeneratorClientError>> GeneratorClient::execute(
    proto::pictory::Request request, std::chrono::milliseconds limit) {
  log::debug(LOG_TARGET, "About to execute vxAPI request: {}", proto::pictory::format_request_debug(request));
  const auto payload = proto::pictory::encode_pictory_request(request);
  const auto header = plexa::encode_packet_header(payload.size());
  std::vector<std::uint8_t> packet(header.begin(), header.end());
  packet.insert(packet.end(), payload.begin(), payload.end());

  co_return co_await exchange(packet, limit);
}

asio::awaitable<std::expected<proto::pictory::MediaInfo, GeneratorClientError>> GeneratorClient::exchange(
    std::span<const std::uint8_t> packet, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // Named first: g++ 12 destroys temporaries of an awaited expression twice.
  auto talking = write_and_read(packet);
  auto expiring = kill_when_due(timer);
  auto outcome = co_await (std::move(talking) || std::move(expiring));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  out_of_step_ = true;
  co_return std::unexpected(
      io_error(fmt::format("Timed out after {} without a reply from pictory", describe_limit(limit))));
}

asio::awaitable<std::expected<proto::pictory::MediaInfo, GeneratorClientError>> GeneratorClient::write_and_read(
    std::span<const std::uint8_t> packet) {
  request_unread_ = false;
  if (const auto error = co_await write_all(child_.stdin_pipe(), packet)) {
    // A closed pipe stays closed: this child will never read another request.
    if (error == std::errc::broken_pipe) out_of_step_ = request_unread_ = true;
    co_return std::unexpected(io_error(error.message()));
  }
  log::trace(LOG_TARGET, "Written {} bytes to pictory", packet.size() - plexa::PACKET_HEADER_SIZE);
  co_return co_await read_reply();
}

// The child is killed when its time is up; its pipes close with it, so the
// exchange ends even where cancelling it would not reach the pipe.
asio::awaitable<void> GeneratorClient::kill_when_due(asio::steady_timer& timer) {
  auto [error] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  if (!error) child_.kill();
}

asio::awaitable<std::expected<proto::pictory::MediaInfo, GeneratorClientError>> GeneratorClient::read_reply() {
  auto reply = co_await plexa::read_packet(child_.stdout_pipe());
  if (!reply) {
    // A refused length leaves its payload in the pipe, so every later reply
    // would be paired with the wrong request; a closed output never answers
    // again, even while the child has not quite exited. Either way this child
    // is done for, and the next request goes to a new one.
    if (reply.error().is_too_big() || reply.error().is_end_of_input()) {
      out_of_step_ = true;
    }
    co_return std::unexpected(io_error(plexa::to_string(reply.error())));
  }
  co_return judge(*reply);
}

bool GeneratorClient::is_generator_running() {
  if (auto exit = child_.try_wait()) {
    log::debug(LOG_TARGET, "Pictory exited with code: {}", describe_exit(*exit));
    return false;
  }
  return !out_of_step_;
}

}  // namespace tessary::generator
