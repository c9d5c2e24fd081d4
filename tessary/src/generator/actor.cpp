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
  if (message.ticket && message.ticket->withdrawn) return {withdrawn()};
  return {render(std::move(message), context)};
}

asio::awaitable<Generate::Result> GeneratorActor::render(Generate message, actor::Context<GeneratorActor>& context) {
  co_await wait_for_child(context);
  // Started only once a child is there to ask: until then the asker may
  // still withdraw it, or ask for it anew, as for a request in the mailbox.
  if (message.ticket) {
    if (message.ticket->withdrawn) co_return co_await withdrawn();
    message.ticket->started = true;
  }
  proto::pictory::Request request;
  request.input = display_text(message.input);
  request.output = display_text(message.output);
  request.transformation = std::move(message.transformation);
  auto result = co_await exchange(request, context);
  // Once only: a program that dies before reading every time must still
  // fail its requests rather than be started without end.
  if (!result && unread_) {
    co_await wait_for_child(context);
    result = co_await exchange(std::move(request), context);
  }
  co_return result;
}

asio::awaitable<Generate::Result> GeneratorActor::exchange(proto::pictory::Request request,
                                                           actor::Context<GeneratorActor>& context) {
  if (!client_) diag::fatal("the generator asks its child only once one runs");
  GeneratorClient client = std::move(*client_);
  client_.reset();
  unread_ = false;

  auto result = co_await client.execute(std::move(request), limit_);
  if (result || client.is_generator_running()) {
    client_.emplace(std::move(client));
  } else if (client.request_unread()) {
    // The child had gone before it took the request (killed while idle):
    // render asks a new one, which starts at once.
    unread_ = true;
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
  schedule_next_try();
  context.spawn(keep_starting(context));
}

bool GeneratorActor::start_child(actor::Context<GeneratorActor>& context) {
  auto client = GeneratorClient::spawn_generator(context.executor(), executable_);
  if (client) {
    client_.emplace(std::move(*client));
    start_error_.reset();
    next_pause_ = FIRST_START_RETRY;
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

void GeneratorActor::schedule_next_try() {
  next_try_ = std::chrono::steady_clock::now() + next_pause_;
  next_pause_ = std::min(next_pause_ * 2, LONGEST_START_RETRY);
}

asio::awaitable<void> GeneratorActor::wait_for_child(actor::Context<GeneratorActor>& context) {
  if (client_) co_return;
  // The program may be back already (an upgrade takes a moment): a request
  // never waits out a pause it does not need to.
  if (start_child(context)) co_return;
  if (std::chrono::steady_clock::now() >= next_try_) schedule_next_try();
  // The tries of keep_starting are held back while this handler runs, so
  // the handler makes them itself, on the same schedule.
  asio::steady_timer pause(context.executor());
  while (!client_) {
    pause.expires_at(next_try_);
    co_await pause.async_wait(asio::use_awaitable);
    if (!start_child(context)) schedule_next_try();
  }
}

asio::awaitable<void> GeneratorActor::keep_starting(actor::Context<GeneratorActor>& context) {
  asio::steady_timer pause(context.executor());
  // Ends once any start succeeded, be it this loop's or a request's.
  while (start_error_) {
    pause.expires_at(next_try_);
    co_await pause.async_wait(asio::use_awaitable);
    // A request may have made the try that was due meanwhile.
    if (!start_error_ || std::chrono::steady_clock::now() < next_try_) continue;
    if (!start_child(context)) schedule_next_try();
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
