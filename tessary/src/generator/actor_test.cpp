#include <tessary/src/generator/actor.h>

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

namespace tessary::generator {
namespace {

using Reply = Generate::Result;

class GeneratorActorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::filesystem::temp_directory_path() /
           ("generator-log-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove(log_);
    ::setenv("GENERATOR_TEST_LOG", log_.c_str(), 1);
    configure_generator(system_, TEST_CHILD);
  }
  void TearDown() override {
    ::unsetenv("GENERATOR_TEST_LOG");
    std::filesystem::remove(log_);
  }

  actor::Address<GeneratorActor> generator() { return *system_.find_service<GeneratorActor>(); }

  static asio::awaitable<Reply> send(actor::Address<GeneratorActor> to, std::string input) {
    // Built outside the co_await: g++ 12 destroys temporaries of an awaited
    // call's arguments twice.
    Generate message{input, "/tmp/out.jpg", std::nullopt};
    auto reply = co_await to.send(std::move(message));
    if (!reply) co_return std::unexpected(std::string(actor::to_string(reply.error())));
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

  std::filesystem::path log_;
  asio::io_context io_;
  actor::System system_{io_};
};

TEST_F(GeneratorActorTest, answers_with_the_childs_metadata) {
  const Reply reply = run(send(generator(), "clip.mp4"));
  ASSERT_TRUE(reply.has_value()) << reply.error();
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
  EXPECT_EQ(first.error(), "Generator error bad frame");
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
    EXPECT_TRUE(failed.error().starts_with("Input output error ")) << failed.error();
    ASSERT_TRUE(after.has_value()) << after.error();
    EXPECT_EQ(after->url, "after");
    EXPECT_NE(before->codec, after->codec);  // a different child answered
  }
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

TEST(generator_start_error, debug_form_quotes_and_escapes_the_text) {
  EXPECT_EQ(debug_string({"Input output error No such file or directory"}),
            "Failed(\"Input output error No such file or directory\")");
  EXPECT_EQ(debug_string({"a \"b\" \\ c\n"}), "Failed(\"a \\\"b\\\" \\\\ c\\n\")");
}

}  // namespace
}  // namespace tessary::generator
