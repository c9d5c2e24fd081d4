#include "tessary/generator/actor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "test_support.h"
#include "testing/temp_folder.h"

namespace tessary::generator {
namespace {

using tessary::testing::TempFolder;
using Reply = Generate::Result;
using Error = GeneratorClientError;

class GeneratorActorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("GENERATOR_TEST_LOG", log_.c_str(), 1);
    configure_generator(system_, executable(), limit());
  }
  virtual std::chrono::milliseconds limit() const { return RENDER_TIME_LIMIT; }
  virtual std::string executable() const { return TEST_CHILD; }
  void TearDown() override { ::unsetenv("GENERATOR_TEST_LOG"); }

  actor::Address<GeneratorActor> generator() { return *system_.find_service<GeneratorActor>(); }

  static asio::awaitable<Reply> send(actor::Address<GeneratorActor> to, std::string input) {
    // Built outside the co_await: g++ 12 destroys temporaries of an awaited
    // call's arguments twice.
    Generate message{input, "/tmp/out.jpg", std::nullopt};
    auto reply = co_await to.send(std::move(message));
    if (!reply) {
      // The registered generator always takes its messages, even across a
      // restart; a delivery failure is a fault of the test's subject.
      const std::string text = "not delivered: " + std::string(actor::to_string(reply.error()));
      ADD_FAILURE() << text;
      co_return std::unexpected(Error{Error::Io{text}});
    }
    co_return std::move(*reply);
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    // The registered generator keeps the io_context busy for good, so step
    // it until this piece of work has its answer.
    auto future = asio::co_spawn(io_, std::move(work), asio::use_future);
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io_.run_one();
    return future.get();
  }

  // The inputs the child processes read, in order, as "pid input" lines.
  std::vector<std::string> requests_seen() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempFolder folder_{"generator-test"};
  std::filesystem::path log_ = folder_ / "requests.log";
  asio::io_context io_;
  actor::System system_{io_};
};

TEST_F(GeneratorActorTest, answers_with_the_childs_metadata) {
  const Reply reply = run(send(generator(), "clip.mp4"));
  ASSERT_TRUE(reply.has_value()) << to_string(reply.error());
  EXPECT_EQ(reply->url, "clip.mp4");
}

TEST_F(GeneratorActorTest, keeps_the_child_after_an_error_answer) {
  auto both = [](actor::Address<GeneratorActor> to) -> asio::awaitable<std::pair<Reply, Reply>> {
    Reply first = co_await send(to, "error:bad frame");
    Reply second = co_await send(to, "next");
    co_return std::pair{first, second};
  };
  auto [first, second] = run(both(generator()));
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(first.error() == Error{Error::Generator{"bad frame"}}) << to_string(first.error());
  ASSERT_TRUE(second.has_value());
  const auto seen = requests_seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].substr(0, seen[0].find(' ')), second->codec);  // same pid served both
}

// A child that exits, or whose answer cannot be brought back into step, is
// replaced; the request queued behind the failing one is served by the new
// child.
TEST_F(GeneratorActorTest, restarts_with_a_new_child_and_serves_the_waiting_requests) {
  for (const std::string failing : {"exit", "huge"}) {
    SCOPED_TRACE(failing);
    using namespace asio::experimental::awaitable_operators;
    auto both = [failing](actor::Address<GeneratorActor> to) -> asio::awaitable<std::tuple<Reply, Reply, Reply>> {
      Reply before = co_await send(to, "before");
      auto [failed, after] = co_await (send(to, failing) && send(to, "after"));
      co_return std::tuple{before, failed, after};
    };
    auto [before, failed, after] = run(both(generator()));
    ASSERT_TRUE(before.has_value());
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(std::holds_alternative<Error::Io>(failed.error().value)) << to_string(failed.error());
    ASSERT_TRUE(after.has_value()) << to_string(after.error());
    EXPECT_EQ(after->url, "after");
    EXPECT_NE(before->codec, after->codec);  // a different child answered
  }
}

// A request withdrawn while it waits behind a slow one never reaches the
// child; the one beside it is marked started when the generator takes it.
TEST_F(GeneratorActorTest, drops_a_request_withdrawn_while_it_waits_and_marks_the_taken_one_started) {
  using namespace asio::experimental::awaitable_operators;
  auto kept = std::make_shared<RenderTicket>();
  auto withdrawn = std::make_shared<RenderTicket>();
  auto with_ticket = [](actor::Address<GeneratorActor> to, std::string input,
                        std::shared_ptr<RenderTicket> ticket) -> asio::awaitable<Reply> {
    Generate message{input, "/tmp/out.jpg", std::nullopt, std::move(ticket)};
    auto reply = co_await to.send(std::move(message));
    if (!reply) co_return std::unexpected(Error{Error::Io{"not delivered"}});
    co_return std::move(*reply);
  };
  // Runs once the three requests are queued and before the generator takes
  // the second and third: the first keeps the child busy.
  auto withdraw = [](std::shared_ptr<RenderTicket> ticket) -> asio::awaitable<bool> {
    ticket->withdrawn = true;
    co_return ticket->started;
  };
  auto all = [&](actor::Address<GeneratorActor> to) -> asio::awaitable<std::tuple<Reply, Reply, Reply>> {
    auto [slow, taken, dropped, started_before] =
        co_await (send(to, "slow") && with_ticket(to, "kept", kept) && with_ticket(to, "dropped", withdrawn) &&
                  withdraw(withdrawn));
    EXPECT_FALSE(started_before);
    co_return std::tuple{slow, taken, dropped};
  };
  auto [slow, taken, dropped] = run(all(generator()));
  ASSERT_TRUE(slow && taken) << to_string((slow ? taken : slow).error());
  EXPECT_EQ(taken->url, "kept");
  EXPECT_TRUE(kept->started);
  ASSERT_FALSE(dropped.has_value());
  EXPECT_TRUE(dropped.error() == Error{Error::Withdrawn{}}) << to_string(dropped.error());
  EXPECT_FALSE(withdrawn->started);
  std::vector<std::string> inputs;
  for (const auto& line : requests_seen()) inputs.push_back(line.substr(line.find(' ') + 1));
  EXPECT_EQ(inputs, (std::vector<std::string>{"slow", "kept"}));
}

TEST_F(GeneratorActorTest, never_interleaves_two_requests_on_the_childs_pipes) {
  using namespace asio::experimental::awaitable_operators;
  auto both = [](actor::Address<GeneratorActor> to) -> asio::awaitable<std::tuple<Reply, Reply>> {
    co_return co_await (send(to, "slow") && send(to, "quick"));
  };
  auto [slow, quick] = run(both(generator()));
  ASSERT_TRUE(slow && quick);
  EXPECT_EQ(slow->url, "slow");
  EXPECT_EQ(quick->url, "quick");
  const auto seen = requests_seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].ends_with(" slow"));
  EXPECT_TRUE(seen[1].ends_with(" quick"));
}

TEST_F(GeneratorActorTest, drops_a_request_whose_sender_gave_up_before_its_turn) {
  using namespace asio::experimental::awaitable_operators;
  auto scenario = [](actor::Address<GeneratorActor> to) -> asio::awaitable<Reply> {
    auto give_up = [](actor::Address<GeneratorActor> to) -> asio::awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
      co_await (send(to, "abandoned") || timer.async_wait(asio::use_awaitable));
    };
    co_return co_await (send(to, "slow") && give_up(to));
  };
  const Reply slow = run(scenario(generator()));
  ASSERT_TRUE(slow.has_value());
  const Reply later = run(send(generator(), "later"));
  ASSERT_TRUE(later.has_value());
  const auto seen = requests_seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].ends_with(" slow"));
  EXPECT_TRUE(seen[1].ends_with(" later"));
}

// The child was killed between two requests. The next request finds its
// input closed, which no render tried: a new child is started at once and
// renders it, and the one behind it too; the service never sees SIGPIPE.
TEST_F(GeneratorActorTest, a_child_that_died_while_idle_is_replaced_without_failing_the_next_request) {
  const testing::DefaultSigpipe sigpipe;
  const Reply before = run(send(generator(), "before"));
  ASSERT_TRUE(before.has_value());
  const pid_t first_child = std::stoi(before->codec);
  ASSERT_EQ(::kill(first_child, SIGKILL), 0);
  ASSERT_TRUE(testing::wait_until_ended(first_child));

  using namespace asio::experimental::awaitable_operators;
  auto both = [](actor::Address<GeneratorActor> to) -> asio::awaitable<std::tuple<Reply, Reply>> {
    co_return co_await (send(to, "unread") && send(to, "after"));
  };
  auto [unread, after] = run(both(generator()));
  ASSERT_TRUE(unread.has_value()) << to_string(unread.error());
  ASSERT_TRUE(after.has_value()) << to_string(after.error());
  EXPECT_NE(unread->codec, before->codec);
  EXPECT_EQ(after->codec, unread->codec);
}

// Short enough for a test, long enough that killing a hung child from
// outside always comes first, even on a loaded machine.
class GeneratorActorShortLimitTest : public GeneratorActorTest {
 protected:
  std::chrono::milliseconds limit() const override { return std::chrono::seconds(2); }
};

// A hung child is killed when its time is up; the request fails saying so
// and the requests queued behind it are served by a new child.
TEST_F(GeneratorActorShortLimitTest, a_hung_child_is_killed_at_the_limit_and_replaced) {
  using namespace asio::experimental::awaitable_operators;
  auto three = [](actor::Address<GeneratorActor> to) -> asio::awaitable<std::tuple<Reply, Reply, Reply>> {
    Reply before = co_await send(to, "before");
    auto [hung, after] = co_await (send(to, "hang") && send(to, "after"));
    co_return std::tuple{before, hung, after};
  };
  auto [before, hung, after] = run(three(generator()));
  ASSERT_TRUE(before.has_value());
  ASSERT_FALSE(hung.has_value());
  EXPECT_EQ(to_string(hung.error()), "Input output error Timed out after 2 s without a reply from pictory");
  ASSERT_TRUE(after.has_value()) << to_string(after.error());
  EXPECT_NE(after->codec, before->codec);
  EXPECT_TRUE(testing::wait_until_ended(std::stoi(before->codec)));
}

// A hung render whose child is killed from outside fails at once; the same
// render sent again hangs the new child, which the limit then ends; the
// generator is still there for the next request.
TEST_F(GeneratorActorShortLimitTest, a_render_that_hangs_every_child_fails_each_time_and_ends) {
  using namespace asio::experimental::awaitable_operators;
  auto killer = [this]() -> asio::awaitable<void> {
    // The hung child is the one that logged the request last.
    asio::steady_timer tick(co_await asio::this_coro::executor);
    while (requests_seen().empty()) {
      tick.expires_after(std::chrono::milliseconds(10));
      co_await tick.async_wait(asio::use_awaitable);
    }
    const auto line = requests_seen().back();
    ::kill(std::stoi(line.substr(0, line.find(' '))), SIGKILL);
  };
  auto first = [&](actor::Address<GeneratorActor> to) -> asio::awaitable<Reply> {
    co_return co_await (send(to, "hang") && killer());
  };
  const Reply killed = run(first(generator()));
  ASSERT_FALSE(killed.has_value());
  EXPECT_TRUE(killed.error() == Error{Error::Io{"End of file"}}) << to_string(killed.error());

  const Reply again = run(send(generator(), "hang"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(to_string(again.error()), "Input output error Timed out after 2 s without a reply from pictory");

  const Reply next = run(send(generator(), "next"));
  ASSERT_TRUE(next.has_value()) << to_string(next.error());
  const auto seen = requests_seen();
  ASSERT_EQ(seen.size(), 3u);
  // Three different children: each failure replaced its child.
  EXPECT_NE(seen[0].substr(0, seen[0].find(' ')), seen[1].substr(0, seen[1].find(' ')));
  EXPECT_NE(seen[1].substr(0, seen[1].find(' ')), next->codec);
}

// The child's program lives in the test's own folder, so that it can be
// taken away and put back.
class GeneratorActorMovableProgramTest : public GeneratorActorTest {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(TEST_CHILD, program());
    GeneratorActorTest::SetUp();
  }
  std::string executable() const override { return program().string(); }
  std::filesystem::path program() const { return folder_ / "renderer"; }
  std::filesystem::path stash() const { return folder_ / "renderer.away"; }
  void next_try() {
    io_.poll();
    io_.run_one();
  }
};

// The program is gone when the child has to be replaced: the generator keeps
// running without a child and says so once per streak of failed starts. A
// request taken meanwhile neither fails nor reaches a child: it waits through
// the tries until the program is back, and is then rendered by the new child.
TEST_F(GeneratorActorMovableProgramTest, a_request_waits_while_no_child_can_start_and_is_rendered_once_one_can) {
  const Reply before = run(send(generator(), "before"));
  ASSERT_TRUE(before.has_value()) << to_string(before.error());
  std::filesystem::rename(program(), stash());
  ::testing::internal::CaptureStderr();
  const Reply exited = run(send(generator(), "exit"));
  ASSERT_FALSE(exited.has_value());

  auto waiting = asio::co_spawn(io_, send(generator(), "meanwhile"), asio::use_future);
  // Several tries pass (once what is ready has run, the next try is the
  // only pending work, so stepping the io_context waits for it).
  for (int step = 0; step < 4; ++step) next_try();
  EXPECT_NE(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const std::string said = ::testing::internal::GetCapturedStderr();
  const std::string gave_up = "Can't restart pictory with bin: " + program().string() + "\n";
  EXPECT_EQ(said.find(gave_up), said.rfind(gave_up)) << said;
  ASSERT_NE(said.find(gave_up), std::string::npos) << said;
  EXPECT_NE(said.find("Can't find " + program().string() + "\n"), std::string::npos) << said;

  std::filesystem::rename(stash(), program());
  while (waiting.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io_.run_one();
  const Reply meanwhile = waiting.get();
  ASSERT_TRUE(meanwhile.has_value()) << to_string(meanwhile.error());
  EXPECT_NE(meanwhile->codec, before->codec);
  std::vector<std::string> inputs;
  for (const auto& line : requests_seen()) inputs.push_back(line.substr(line.find(' ') + 1));
  EXPECT_EQ(inputs, (std::vector<std::string>{"before", "exit", "meanwhile"}));

  const Reply after = run(send(generator(), "after"));
  ASSERT_TRUE(after.has_value()) << to_string(after.error());
  EXPECT_EQ(after->codec, meanwhile->codec);
}

// A request withdrawn while it waited for a child is dropped once one runs,
// and its ticket never shows it started.
TEST_F(GeneratorActorMovableProgramTest, a_request_withdrawn_while_no_child_ran_is_never_started) {
  ASSERT_TRUE(run(send(generator(), "before")).has_value());
  std::filesystem::rename(program(), stash());
  ::testing::internal::CaptureStderr();
  ASSERT_FALSE(run(send(generator(), "exit")).has_value());
  auto ticket = std::make_shared<RenderTicket>();
  auto with_ticket = [](actor::Address<GeneratorActor> to,
                        std::shared_ptr<RenderTicket> ticket) -> asio::awaitable<Reply> {
    Generate message{"dropped", "/tmp/out.jpg", std::nullopt, std::move(ticket)};
    auto reply = co_await to.send(std::move(message));
    if (!reply) co_return std::unexpected(Error{Error::Io{"not delivered"}});
    co_return std::move(*reply);
  };
  auto waiting = asio::co_spawn(io_, with_ticket(generator(), ticket), asio::use_future);
  next_try();
  EXPECT_FALSE(ticket->started);
  ticket->withdrawn = true;
  std::filesystem::rename(stash(), program());
  while (waiting.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io_.run_one();
  (void)::testing::internal::GetCapturedStderr();
  const Reply dropped = waiting.get();
  ASSERT_FALSE(dropped.has_value());
  EXPECT_TRUE(dropped.error() == Error{Error::Withdrawn{}}) << to_string(dropped.error());
  EXPECT_FALSE(ticket->started);
  EXPECT_EQ(requests_seen().size(), 2u);
}

// The start fails with the client's error itself; only its debug form turns
// it into text, quoting and escaping the client error's text.
TEST(generator_start_error, keeps_the_client_error_and_shows_it_quoted_and_escaped) {
  asio::io_context io;
  auto missing = GeneratorActor::new_generator_actor(io.get_executor(), "no-such-renderer-anywhere");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().error == Error{Error::Io{"No such file or directory"}})
      << to_string(missing.error().error);
  EXPECT_EQ(debug_string(missing.error()), "Failed(\"Input output error No such file or directory\")");

  EXPECT_EQ(debug_string({Error{Error::Generator{"a \"b\" \\ c\n"}}}),
            "Failed(\"Generator error a \\\"b\\\" \\\\ c\\n\")");
  EXPECT_EQ(debug_string({Error{Error::NoMetadata{}}}), "Failed(\"No metadata\")");
}

// Start-up cannot go on without its child: the service ends at once, saying
// where it looked and naming the failure in its debug form.
TEST(configure_generator, ends_the_process_with_the_start_errors_debug_form_when_the_child_cannot_start) {
  EXPECT_EXIT(
      {
        asio::io_context io;
        actor::System system(io);
        configure_generator(system, "no-such-renderer-anywhere");
      },
      ::testing::ExitedWithCode(101),
      "^tessary::generator: ERROR - Can't find no-such-renderer-anywhere beside [^\n]*/generator_test or on PATH\n"
      "Can't start generator: Failed\\(\"Input output error No such file or directory\"\\)\n$");
}

}  // namespace
}  // namespace tessary::generator
