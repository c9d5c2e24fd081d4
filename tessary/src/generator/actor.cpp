#include "tessary/generator/actor.h"

#include <utility>

#include "diag/fatal.h"
#include <fmt/format.h>
#include "text/utf8.h"

namespace tessary::generator {
namespace {

// Paths travel as text; each byte that is not part of a UTF-8 character
// becomes U+FFFD.
std::string display_text(const std::filesystem::path& path) {
  return text::to_utf8_lossy(path.native(), text::Replacement::each_byte);
}

asio::awaitable<Generate::Result> withdrawn() {
  co_return std::unexpected(GeneratorClientError{GeneratorClientError::Withdrawn{}});
}

}  // namespace

std::expected<GeneratorActor, GeneratorStartError> GeneratorActor::new_generator_actor(
    const asio::any_io_executor& executor, std::string executable, std::chrono::milliseconds limit) {
  auto client = GeneratorClient::spawn_generator(executor, executable);
  if (!client) return std::unexpected(GeneratorStartError{std::move(client.error())});
  return GeneratorActor(std::move(*client), std::move(executable), limit);
}

actor::Address<GeneratorActor> GeneratorActor::create_service(actor::System& system) {
  auto generator = new_generator_actor(system.io_context().get_executor(), std::string(DEFAULT_EXECUTABLE));
  if (generator) return actor::supervise(system, std::move(*generator), 16);
  std::fprintf(stderr, "Can't start pictory with default bin: %s\n", std::string(DEFAULT_EXECUTABLE).c_str());
  // A starter dropped unstarted leaves its address dead: every send to it
  // fails with a delivery error, as for a generator that could not restart.
  actor::Starter<GeneratorActor> never_started(system, 16);
  return never_started.context().address();
}

actor::Atomic<Generate::Result> GeneratorActor::handle(Generate message, actor::Context<GeneratorActor>& context) {
  // Checked as the request is taken, not as it is queued: whatever waited in
  // the mailbox may have been withdrawn meanwhile.
  if (message.ticket) {
    if (message.ticket->withdrawn) return {withdrawn()};
    message.ticket->started = true;
  }
  pb::pictory::Request request;
  request.input = display_text(message.input);
  request.output = display_text(message.output);
  request.transformation = std::move(message.transformation);
  return {exchange(std::move(request), context)};
}

asio::awaitable<Generate::Result> GeneratorActor::exchange(pb::pictory::Request request,
                                                           actor::Context<GeneratorActor>& context) {
  if (!client_) diag::fatal("the generator's client is always present between atomic exchanges");
  GeneratorClient client = std::move(*client_);
  client_.reset();

  auto result = co_await client.execute(std::move(request), limit_);
  if (result || client.is_generator_running()) {
    client_.emplace(std::move(client));
  } else {
    // The client goes with this scope, killing what is left of the child;
    // the supervisor brings a new one before the next message.
    context.stop();
  }
  co_return result;
}

void GeneratorActor::restarting(actor::Context<GeneratorActor>& context) {
  auto client = GeneratorClient::spawn_generator(context.executor(), executable_);
  if (!client) {
    std::fprintf(stderr, "Can't restart pictory with bin: %s\n", executable_.c_str());
    context.stop();
    return;
  }
  client_.reset();
  client_.emplace(std::move(*client));
}

void configure_generator(actor::System& system, std::optional<std::string> executable) {
  configure_generator(system, std::move(executable), render_time_limit());
}

void configure_generator(actor::System& system, std::optional<std::string> executable,
                         std::chrono::milliseconds limit) {
  std::string name = executable ? std::move(*executable) : std::string(DEFAULT_EXECUTABLE);
  auto generator = GeneratorActor::new_generator_actor(system.io_context().get_executor(), std::move(name), limit);
  if (!generator) diag::fatal("Can't start generator: " + debug_string(generator.error()));
  if (system.find_service<GeneratorActor>()) diag::fatal("Actor already started");
  system.register_service(actor::supervise(system, std::move(*generator), 16));
}

}  // namespace tessary::generator
