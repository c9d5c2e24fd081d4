/*
 * Drives GeneratorClient against the test child, where each input names the behaviour expected of
 * it: a plain reply, a generator error, an empty or metadata-less response, an oversized packet,
 * an exit, a hang or a slow reply. Each test spawns a client on its own io_context, runs exchanges
 * one at a time through the exchange helper, and checks the reply, its text and whether
 * is_generator_running still trusts the child.
 */
#include "tessary/generator/client.h"
#include "tessary/generator/render_time_limit.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "test_support.h"

namespace tessary::generator {
namespace {

using Reply = std::expected<proto::pictory::MediaInfo, GeneratorClientError>;
using Error = GeneratorClientError;

using namespace std::chrono_literals;
using testing::DefaultSigpipe;
using testing::wait_until_ended;

// Runs one execute to completion on `io` and returns its result; the output path and the absent
// transformation are fixed, so only the input and the limit vary.
Reply exchange(asio::io_context& io, GeneratorClient& client, std::string input,
               std::chrono::milliseconds limit = RENDER_TIME_LIMIT) {
  auto future =
      asio::co_spawn(io, client.execute({std::move(input), "/tmp/out.jpg", std::nullopt}, limit), asio::use_future);
  // run() leaves the context stopped once it runs out of work, so a second exchange on the same
  // context needs restart first, or run would return at once.
  io.restart();
  io.run();
  return future.get();
}

TEST(generator_client, judges_each_kind_of_reply_and_keeps_the_child_unless_it_is_gone) {
  struct Case {
    std::string input;
    std::optional<Error> error;  // none: success
    std::string text;
    bool still_running;
  };
  // Only huge and exit leave the client unusable, because read_reply marks it out of step on a
  // refused length or end of input. Errors carried inside a well-formed reply keep the child. The
  // huge text shows a refusal at 1048577 bytes against a limit of 1048576.
  const Case cases[] = {
      {"plain", std::nullopt, "", true},
      {"error:the file is broken", Error{Error::Generator{"the file is broken"}}, "Generator error the file is broken",
       true},
      {"no-result", Error{Error::NoResult{}}, "No result", true},
      {"no-metadata", Error{Error::NoMetadata{}}, "No metadata", true},
      {"exact-limit", std::nullopt, "", true},
      {"huge", Error{Error::Io{"Size is suspiciously big: 1048577. Limit is 1048576 bytes"}},
       "Input output error Size is suspiciously big: 1048577. Limit is 1048576 bytes", false},
      {"exit", Error{Error::Io{"End of file"}}, "Input output error End of file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // A fresh context and child for each case, so a case that ends its child cannot affect the
    // next.
    asio::io_context io;
    auto client = GeneratorClient::spawn_generator(io.get_executor(), TEST_CHILD);
    ASSERT_TRUE(client.has_value());
    const Reply reply = exchange(io, *client, c.input);
    if (!c.error) {
      ASSERT_TRUE(reply.has_value()) << to_string(reply.error());
      EXPECT_EQ(reply->url, c.input);
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_TRUE(reply.error() == *c.error) << to_string(reply.error());
      EXPECT_EQ(to_string(reply.error()), c.text);
    }
    EXPECT_EQ(client->is_generator_running(), c.still_running);
  }
}

// No colon after "error": the texts read as they always have.
TEST(generator_client_error, reads_as_its_kind_followed_by_what_it_carries) {
  // The expected text shows the decode path, ResponseEnvelope.result, printed before the decoder's
  // own message.
  const proto::DecodeError undecodable{"invalid wire type value: 7", {{"ResponseEnvelope", "result"}}};
  struct Case {
    Error error;
    std::string text;
  };
  const Case cases[] = {
      {Error{Error::Io{"Broken pipe"}}, "Input output error Broken pipe"},
      {Error{Error::Protobuf{undecodable}},
       "Protobuf error failed to decode Protobuf message: ResponseEnvelope.result: invalid wire type value: 7"},
      {Error{Error::Generator{"can't open \"a\"\n"}}, "Generator error can't open \"a\"\n"},
      {Error{Error::NoResult{}}, "No result"},
      {Error{Error::NoMetadata{}}, "No metadata"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(to_string(error), text);
}

TEST(generator_client, a_missing_program_fails_to_start_with_the_system_text) {
  asio::io_context io;
  // The spawn error's system message becomes the Io text.
  auto client = GeneratorClient::spawn_generator(io.get_executor(), "no-such-renderer-anywhere");
  ASSERT_FALSE(client.has_value());
  EXPECT_TRUE(client.error() == Error{Error::Io{"No such file or directory"}}) << to_string(client.error());
  EXPECT_EQ(to_string(client.error()), "Input output error No such file or directory");
}

// Two exchanges on one client; equal codec values show that one child answered both, with no
// respawn between them.
TEST(generator_client, serves_request_after_request_on_one_child) {
  asio::io_context io;
  auto client = GeneratorClient::spawn_generator(io.get_executor(), TEST_CHILD);
  ASSERT_TRUE(client.has_value());
  const Reply first = exchange(io, *client, "one");
  const Reply second = exchange(io, *client, "two");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->url, "one");
  EXPECT_EQ(second->url, "two");
  EXPECT_EQ(first->codec, second->codec);  // the same child's pid
}

// The child died between two requests: writing the next one meets a pipe
// without reader. That is a failed request, never a signal that ends the
// service.
TEST(generator_client, a_child_that_died_while_idle_fails_the_next_request_as_a_broken_pipe) {
  // Held for the whole test, around the write that meets the closed pipe.
  const DefaultSigpipe sigpipe;
  asio::io_context io;
  auto client = GeneratorClient::spawn_generator(io.get_executor(), TEST_CHILD);
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE(exchange(io, *client, "first").has_value());
  ASSERT_EQ(::kill(client->pid(), SIGKILL), 0);
  // Waiting for the child to end ensures its end of the input pipe is closed, so the next write
  // fails instead of landing in the pipe buffer.
  ASSERT_TRUE(wait_until_ended(client->pid()));

  const Reply reply = exchange(io, *client, "second");
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error() == Error{Error::Io{"Broken pipe"}}) << to_string(reply.error());
  // write_and_read sets out_of_step_ on broken_pipe, and try_wait can also see the exit, so the
  // client is no longer trusted either way.
  EXPECT_FALSE(client->is_generator_running());
}

TEST(generator_client, a_child_silent_past_the_limit_is_killed_and_the_request_fails_saying_so) {
  struct Case {
    std::chrono::milliseconds limit;
    std::string text;
  };
  // describe_limit prints whole seconds when the limit divides by 1000, so 1000 ms reads "1 s",
  // while 300 ms stays "300 ms".
  const Case cases[] = {
      {300ms, "Input output error Timed out after 300 ms without a reply from pictory"},
      {1s, "Input output error Timed out after 1 s without a reply from pictory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    asio::io_context io;
    auto client = GeneratorClient::spawn_generator(io.get_executor(), TEST_CHILD);
    ASSERT_TRUE(client.has_value());
    const Reply reply = exchange(io, *client, "hang", c.limit);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(to_string(reply.error()), c.text);
    // Expiry sets out_of_step_, so the client is given up even before try_wait sees the killed
    // child.
    EXPECT_FALSE(client->is_generator_running());
    EXPECT_TRUE(wait_until_ended(client->pid()));  // killed, not merely left behind
  }
}

// Within its limit a slow child is simply waited for.
TEST(generator_client, a_reply_within_the_limit_is_taken_and_the_child_kept) {
  asio::io_context io;
  auto client = GeneratorClient::spawn_generator(io.get_executor(), TEST_CHILD);
  ASSERT_TRUE(client.has_value());
  // 20 s leaves the slow reply well inside the limit, so the timer loses the race and the child
  // stays in step.
  const Reply reply = exchange(io, *client, "slow", 20s);
  ASSERT_TRUE(reply.has_value()) << to_string(reply.error());
  EXPECT_EQ(reply->url, "slow");
  EXPECT_TRUE(client->is_generator_running());
}

TEST(child_exit, is_described_in_decimal_or_in_hexadecimal_when_its_high_bit_is_set) {
  EXPECT_EQ(describe_exit({false, 1}), "exit code: 1");
  // 0xC0000005 has its highest bit set, so it is printed in hexadecimal rather than as a negative
  // decimal int.
  EXPECT_EQ(describe_exit({false, static_cast<int>(0xC0000005U)}), "exit code: 0xc0000005");
  EXPECT_EQ(describe_exit({true, 9}), "signal: 9");
}

}  // namespace
}  // namespace tessary::generator
