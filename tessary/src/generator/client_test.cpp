#include <tessary/src/generator/client.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace tessary::generator {
namespace {

using Reply = std::expected<pb::pictory::MediaInfo, std::string>;

Reply exchange(asio::io_context& io, GeneratorClient& client, std::string input) {
  auto future = asio::co_spawn(io, client.execute({std::move(input), "/tmp/out.jpg", std::nullopt}),
                               asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

TEST(generator_client, judges_each_kind_of_reply_and_keeps_the_child_unless_it_is_gone) {
  struct Case {
    std::string input;
    std::string error;  // empty: success
    bool still_running;
  };
  const Case cases[] = {
      {"plain", "", true},
      {"error:the file is broken", "Generator error the file is broken", true},
      {"no-result", "No result", true},
      {"no-metadata", "No metadata", true},
      {"exact-limit", "", true},
      {"huge", "Input output error Size is suspiciously big: 1048577. Limit is 1048576 bytes", false},
      {"exit", "Input output error End of file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    asio::io_context io;
    auto client = GeneratorClient::spawn_generator(io.get_executor(), TEST_CHILD);
    ASSERT_TRUE(client.has_value());
    const Reply reply = exchange(io, *client, c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(reply.has_value()) << reply.error();
      EXPECT_EQ(reply->url, c.input);
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error(), c.error);
    }
    EXPECT_EQ(client->is_generator_running(), c.still_running);
  }
}

TEST(generator_client, a_missing_program_fails_to_start_with_the_system_text) {
  asio::io_context io;
  auto client = GeneratorClient::spawn_generator(io.get_executor(), "no-such-renderer-anywhere");
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client_error_text(client.error()), "Input output error No such file or directory");
}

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

TEST(child_exit, is_described_in_decimal_or_in_hexadecimal_when_its_high_bit_is_set) {
  EXPECT_EQ(describe_exit({false, 1}), "exit code: 1");
  EXPECT_EQ(describe_exit({false, static_cast<int>(0xC0000005U)}), "exit code: 0xc0000005");
  EXPECT_EQ(describe_exit({true, 9}), "signal: 9");
}

}  // namespace
}  // namespace tessary::generator
