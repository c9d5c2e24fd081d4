// GeneratorActor: the service's one connection to its `pictory` child. It is
// supervised and registered system-wide under its type; workspaces look it up
// there and send it `Generate`, which it serves strictly one at a time. When
// an exchange fails and the child is gone, the actor stops and its supervisor
// starts it again with a new child; queued messages wait for that child.
// When no child can be started (its program briefly missing, no descriptor
// free), the actor runs on without one: it tries again after 0.1 s, doubling
// up to 5 s, until a start succeeds. A request taken meanwhile tries once at
// once and then waits for the next tries rather than failing: a failure
// would count as a try of its render although no child ever saw it.
//
// Main thread only.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "actor/actor.h"
#include "proto/pictory.h"
#include "proto/qk_data.h"
#include "tessary/generator/client.h"
#include "tessary/generator/error.h"
#include "tessary/generator/render_ticket.h"
#include "tessary/generator/render_time_limit.h"

namespace tessary::generator {

// The child's program name when start-up names none. Looked for beside the
// running service first, then along PATH.
inline constexpr std::string_view DEFAULT_EXECUTABLE = "pictory";

// The pause before the first new try to start a child that could not be
// started, and the longest pause it doubles to.
inline constexpr std::chrono::milliseconds FIRST_START_RETRY{100};
inline constexpr std::chrono::milliseconds LONGEST_START_RETRY{5000};

// Render one snapshot: the media file `input` into the JPEG file `output`.
// With a ticket, the generator marks it started when a child is there to take
// the request, or, when it was withdrawn before, answers Withdrawn without
// asking the child.
struct Generate {
  std::filesystem::path input;
  std::filesystem::path output;
  std::optional<proto::qk::data::Transformation> transformation;
  std::shared_ptr<RenderTicket> ticket = nullptr;
  // The media's metadata, or why the exchange failed.
  using Result = std::expected<proto::pictory::MediaInfo, GeneratorClientError>;
};

class GeneratorActor : public actor::Actor<GeneratorActor> {
 public:
  GeneratorActor(GeneratorActor&&) noexcept = default;
  GeneratorActor& operator=(GeneratorActor&&) noexcept = default;

  // Starts the child at once. A child that has not replied `limit` after a
  // request was written is killed and replaced; the request fails.
  static std::expected<GeneratorActor, GeneratorStartError> new_generator_actor(
      const asio::any_io_executor& executor, std::string executable,
      std::chrono::milliseconds limit = RENDER_TIME_LIMIT);

  // The registry's fallback when nothing was configured: a generator with the
  // default name, or, when its child cannot start, an address that no longer
  // delivers (after "Can't start pictory with default bin: pictory").
  static actor::Address<GeneratorActor> create_service(actor::System& system);

  // Atomic: one exchange with the child at a time, in mailbox order.
  actor::Atomic<Generate::Result> handle(Generate message, actor::Context<GeneratorActor>& context);

  // Supervisor hook: a new child before the actor runs again, or, when none
  // can be started, the actor runs childless and keeps trying (spawned work).
  void restarting(actor::Context<GeneratorActor>& context);

  const std::string& executable() const { return executable_; }

 private:
  GeneratorActor(GeneratorClient client, std::string executable, std::chrono::milliseconds limit)
      : client_(std::move(client)), executable_(std::move(executable)), limit_(limit) {}

  asio::awaitable<Generate::Result> render(Generate message, actor::Context<GeneratorActor>& context);
  asio::awaitable<Generate::Result> exchange(proto::pictory::Request request, actor::Context<GeneratorActor>& context);
  // One try; false (with start_error_ set) when the child cannot be started.
  bool start_child(actor::Context<GeneratorActor>& context);
  // The next try is due one pause later; the pause doubles up to its longest.
  void schedule_next_try();
  // Until a child runs: one try now, then one at each try due.
  asio::awaitable<void> wait_for_child(actor::Context<GeneratorActor>& context);
  asio::awaitable<void> keep_starting(actor::Context<GeneratorActor>& context);

  std::optional<GeneratorClient> client_;
  // Why the last start failed, while no child could be started since.
  std::optional<GeneratorClientError> start_error_;
  std::chrono::steady_clock::time_point next_try_{};
  std::chrono::milliseconds next_pause_ = FIRST_START_RETRY;
  // The last exchange found its child gone before it took the request.
  bool unread_ = false;
  std::string executable_;
  std::chrono::milliseconds limit_;
};

// Start-up: creates the supervised generator with `executable` (default name
// when absent) and registers it. A child that cannot start ends the process
// with "Can't start generator: Failed(…)" and status 101; a generator already
// registered ends it with "Actor already started" and status 101. The first
// form gives the child RENDER_TIME_LIMIT per request.
void configure_generator(actor::System& system, std::optional<std::string> executable);
void configure_generator(actor::System& system, std::optional<std::string> executable, std::chrono::milliseconds limit);

}  // namespace tessary::generator
