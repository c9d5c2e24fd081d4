#include "tessary/generator/actor.h"

#include <algorithm>
#include <utility>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "actor/default_mailbox.h"
#include "diag/fatal.h"
#include <fmt/format.h>
#include "tessary/generator/child_process.h"
#include "tessary/log/log.h"
#include "text/utf8.h"

namespace tessary::generator {
namespace {

constexpr std::string_view LOG_TARGET = "tessary::generator";

// Paths travel as text; each byte that is not part of a UTF-8 character
// becomes U+FFFD.
std::string display_text(const std::filesystem::path& path) {
  return text::to_utf8_lossy(path.native(), text::Replacement::each_byte);
}

// The start errors only say "No such file or directory"; this line says
// where the program was looked for.
void report_missing_program(const std::string& executable) {
  const auto found = find_executable(executable);
  if (!found && found.error() == std::errc::no_such_file_or_directory) {
    log::error(LOG_TARGET, "{}", describe_search(executable));
  }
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
  if (generator) return actor::supervise(system, std::move(*generator), actor::DEFAULT_MAILBOX);
  report_missing_program(std::string(DEFAULT_EXECUTABLE));
  log::write_plain_line(log::Level::Error, fmt::format("Can't start pictory with default bin: {}", DEFAULT_EXECUTABLE));
  // A starter dropped unstarted leaves its address dead: every send to it
  // fails with a delivery error, as for a generator that could not restart.
  actor::Starter<GeneratorActor> never_started(system, actor::DEFAULT_MAILBOX);
  return never_started.context().address();
}

actor::Atomic<Generate::Result> GeneratorActor::handle(Generate message, actor::Context<GeneratorActor>& context) {
  // Checked as the request is taken, not as it is queued: whatever waited in
  // the mailbox may have been withdrawn meanwhile.
  if (message.ticket) {
    if (message.ticket->withdrawn) return {withdrawn()};
    message.ticket->started = true;
  }
  proto::pictory::Request request;
  request.input = display_text(message.input);
  request.output = display_text(message.output);
  request.transformation = std::move(message.transformation);
  return {exchange(std::move(request), context)};
}

asio::awaitable<Generate::Result> GeneratorActor::exchange(proto::pictory::Request request,
                                                           actor::Context<GeneratorActor>& context) {
  if (!client_) {
    if (!start_error_) diag::fatal("the generator has a client or the error that kept it from starting");
    co_return std::unexpected(*start_error_);
  }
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
  client_.reset();
  if (start_child(context)) return;
  // Stopping here would end the actor for good, and every later request
  // would fail with a closed mailbox even once the program is back.
  context.spawn(keep_starting(context));
}

bool GeneratorActor::start_child(actor::Context<GeneratorActor>& context) {
  auto client = GeneratorClient::spawn_generator(context.executor(), executable_);
  if (client) {
    client_.emplace(std::move(*client));
    start_error_.reset();
    return true;
  }
  // Once per streak of failed starts, not once per try.
  if (!start_error_) {
    report_missing_program(executable_);
    log::write_plain_line(log::Level::Error, fmt::format("Can't restart pictory with bin: {}", executable_));
  }
  start_error_ = std::move(client.error());
  return false;
}

asio::awaitable<void> GeneratorActor::keep_starting(actor::Context<GeneratorActor>& context) {
  asio::steady_timer pause(context.executor());
  for (auto delay = FIRST_START_RETRY;; delay = std::min(delay * 2, LONGEST_START_RETRY)) {
    pause.expires_after(delay);
    co_await pause.async_wait(asio::use_awaitable);
    if (start_child(context)) co_return;
  }
}

void configure_generator(actor::System& system, std::optional<std::string> executable) {
  configure_generator(system, std::move(executable), RENDER_TIME_LIMIT);
}

void configure_generator(actor::System& system, std::optional<std::string> executable,
                         std::chrono::milliseconds limit) {
  std::string name = executable ? std::move(*executable) : std::string(DEFAULT_EXECUTABLE);
  auto generator = GeneratorActor::new_generator_actor(system.io_context().get_executor(), name, limit);
  if (!generator) report_missing_program(name);
  if (!generator) diag::fatal("Can't start generator: " + debug_string(generator.error()));
  if (system.find_service<GeneratorActor>()) diag::fatal("Actor already started");
  system.register_service(actor::supervise(system, std::move(*generator), actor::DEFAULT_MAILBOX));
}

}  // namespace tessary::generator
