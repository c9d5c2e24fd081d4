#include <tessary/src/generator/client.h>

#include <utility>

#include <asio/error.hpp>
#include <plexa/src/pipes/packet.h>
#include <proto/codec.h>
#include <proto/debug_text.h>
#include <tessary/src/log/log.h>

namespace tessary::generator {
namespace {

constexpr std::string_view log_target = "tessary::generator::client";

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

GeneratorClientError io_error(std::string text) { return {GeneratorClientError::Io{std::move(text)}}; }

std::expected<pb::pictory::MediaInfo, GeneratorClientError> judge(std::span<const std::uint8_t> payload) {
  auto envelope = pb::pictory::decode_pictory_response(payload);
  if (!envelope) return std::unexpected(GeneratorClientError{GeneratorClientError::Protobuf{envelope.error()}});
  return std::visit(
      Overloaded{
          [](std::monostate) -> std::expected<pb::pictory::MediaInfo, GeneratorClientError> {
            return std::unexpected(GeneratorClientError{GeneratorClientError::NoResult{}});
          },
          [](pb::pictory::Error& error) -> std::expected<pb::pictory::MediaInfo, GeneratorClientError> {
            return std::unexpected(GeneratorClientError{GeneratorClientError::Generator{std::move(error.message)}});
          },
          [](pb::pictory::Response& response) -> std::expected<pb::pictory::MediaInfo, GeneratorClientError> {
            if (!response.metadata) return std::unexpected(GeneratorClientError{GeneratorClientError::NoMetadata{}});
            return std::move(*response.metadata);
          },
      },
      envelope->result);
}

}  // namespace

std::string client_error_text(const GeneratorClientError& error) {
  return std::visit(Overloaded{
                        [](const GeneratorClientError::Io& io) { return "Input output error " + io.text; },
                        [](const GeneratorClientError::Protobuf& p) { return "Protobuf error " + pb::to_string(p.error); },
                        [](const GeneratorClientError::Generator& g) { return "Generator error " + g.message; },
                        [](GeneratorClientError::NoResult) { return std::string("No result"); },
                        [](GeneratorClientError::NoMetadata) { return std::string("No metadata"); },
                    },
                    error.kind);
}

std::expected<GeneratorClient, GeneratorClientError> GeneratorClient::spawn_generator(
    const asio::any_io_executor& executor, const std::string& executable) {
  auto child = ChildProcess::spawn(executor, executable);
  if (!child) return std::unexpected(io_error(child.error().message()));
  return GeneratorClient(std::move(*child));
}

asio::awaitable<std::expected<pb::pictory::MediaInfo, std::string>> GeneratorClient::execute(
    pb::pictory::Request request) {
  log::debug(log_target, "About to execute vxAPI request: {}", pb::pictory::format_request_debug(request));
  const auto payload = pb::pictory::encode_pictory_request(request);
  auto written = co_await plexa::write_packet(child_.stdin_pipe(), payload);
  if (!written) {
    // A closed pipe stays closed: this child will never read another request.
    if (written.error().io == asio::error::broken_pipe) out_of_step_ = true;
    co_return std::unexpected(client_error_text(io_error(plexa::to_string(written.error()))));
  }
  log::trace(log_target, "Written {} bytes to pictory", payload.size());

  auto reply = co_await plexa::read_packet(child_.stdout_pipe());
  if (!reply) {
    // A refused length leaves its payload in the pipe, so every later reply
    // would be paired with the wrong request; a closed output never answers
    // again, even while the child has not quite exited. Either way this child
    // is done for, and the next request goes to a new one.
    if (reply.error().kind == plexa::PacketErrorKind::TooBig || reply.error().is_end_of_input()) {
      out_of_step_ = true;
    }
    co_return std::unexpected(client_error_text(io_error(plexa::to_string(reply.error()))));
  }
  auto info = judge(*reply);
  if (!info) co_return std::unexpected(client_error_text(info.error()));
  co_return std::move(*info);
}

bool GeneratorClient::is_generator_running() {
  if (auto exit = child_.try_wait()) {
    log::debug(log_target, "Pictory exited with code: {}", describe_exit(*exit));
    return false;
  }
  return !out_of_step_;
}

}  // namespace tessary::generator
