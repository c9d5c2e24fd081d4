/*
 * Exercises packet framing over connected local stream sockets that one io_context drives:
 * read_packet for a single packet, PacketReader for a run of packets with an optional deadline and
 * an allocation callback, write_packet, and the error helpers. Each test spawns coroutines on the
 * context and feeds the writer in pieces, polling between pieces so the reader resumes on every
 * partial arrival. Shutting the writer's send side then gives the reader an end of file, so that
 * run can finish. Results are compared as payload bytes and as error texts from described, which
 * keeps a cut payload apart from a plain end of input.
 */
#include "plexa/pipes/packet.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <optional>

#include <fmt/format.h>
#include <string>
#include <vector>

namespace plexa {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Socket = asio::local::stream_protocol::socket;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes header_of(std::uint64_t length) {
  auto header = encode_packet_header(length);
  return Bytes(header.begin(), header.end());
}

// Bytes that differ from their neighbours, seed + 31*i cut to eight bits: filled(3, 7) gives 7,
// 38, 69, so a shifted or repeated byte shows in a comparison.
Bytes filled(std::size_t size, std::uint8_t seed = 7) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31);
  return bytes;
}

// Collects whatever the reader left unread. Its reads block and it stops at the first error, so it
// must run only after the send side is shut, when that error is the end of file.
Bytes drain(Socket& socket) {
  Bytes rest;
  std::error_code error;
  std::array<std::uint8_t, 4096> chunk{};
  for (;;) {
    std::size_t n = socket.read_some(asio::buffer(chunk), error);
    if (error) break;
    rest.insert(rest.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return rest;
}

// Writes all of `bytes` without blocking, letting the reader run whenever the
// socket buffer is full, so large payloads do not deadlock the test thread.
void feed(Socket& writer, const Bytes& bytes, asio::io_context& context) {
  writer.non_blocking(true);
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::error_code error;
    // With the socket buffer full, write_some returns 0 with would_block; done then stays put and
    // the poll below lets the reader empty the buffer before the retry.
    done += writer.write_some(asio::buffer(bytes.data() + done, bytes.size() - done), error);
    if (error && error != asio::error::would_block) FAIL() << error.message();
    context.poll();
  }
}

struct ReadCase {
  std::string name;
  std::vector<Bytes> chunks;                   // written one after another, the reader running in between
  std::expected<Bytes, std::string> expected;  // payload, or the error's text
  // What the reader must leave in the stream after its one packet, as drain finds it.
  Bytes left_in_stream;
};

// The text of a plain end of file, against which every end-of-input case is compared.
std::string end_of_input_text() { return to_string(PacketError::from_io(asio::error::eof)); }

// The failure as the tests compare it: an end inside a payload reads as any
// end of input, so its variant and announced length are spelled out.
std::string described(const PacketError& error) {
  if (const auto* cut = std::get_if<PacketError::EndInPayload>(&error.value)) {
    return "Input ended inside a payload of " + std::to_string(cut->announced_length) + " bytes: " + to_string(error);
  }
  return to_string(error);
}

// Each case runs read_packet once on a fresh socket pair, so no bytes carry over between cases.
TEST(packet_reader, reads_and_refuses_packets_as_framed) {
  const Bytes limit_payload = filled(PACKET_SIZE_LIMIT);
  const Bytes tail = filled(16, 90);
  const Bytes full_header = header_of(5);
  // The case of one byte above the limit shows the refusal comes right after the header, leaving
  // the payload unread; the all-ones length shows the full 64-bit value reaches the error text.
  const std::vector<ReadCase> cases = {
      {"empty payload reads nothing further", {concat({header_of(0), tail})}, Bytes{}, tail},
      {"payload of exactly the limit", {concat({header_of(PACKET_SIZE_LIMIT), limit_payload})}, limit_payload, {}},
      {"one above the limit is refused and its payload stays unread",
       {concat({header_of(PACKET_SIZE_LIMIT + 1), tail})},
       std::unexpected(std::string("Size is suspiciously big: 1048577. Limit is 1048576 bytes")),
       tail},
      {"huge announced length is refused",
       {header_of(~std::uint64_t{0})},
       std::unexpected(fmt::format("Size is suspiciously big: {}. Limit is 1048576 bytes", ~std::uint64_t{0})),
       {}},
      {"header in two pieces",
       {Bytes(full_header.begin(), full_header.begin() + 3),
        concat({Bytes(full_header.begin() + 3, full_header.end()), Bytes{1, 2, 3, 4, 5}, tail})},
       Bytes{1, 2, 3, 4, 5},
       tail},
      {"payload in pieces",
       {concat({header_of(6), Bytes{1, 2}}), Bytes{3}, Bytes{4, 5, 6}},
       Bytes{1, 2, 3, 4, 5, 6},
       {}},
      {"end of input inside the header",
       {Bytes(full_header.begin(), full_header.begin() + 4)},
       std::unexpected(end_of_input_text()),
       {}},
      {"end of input inside the payload",
       {concat({header_of(10), Bytes{1, 2, 3, 4, 5}})},
       std::unexpected(std::string("Input ended inside a payload of 10 bytes: " + end_of_input_text())),
       {}},
      {"end of input before anything", {}, std::unexpected(end_of_input_text()), {}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context context;
    Socket reader(context), writer(context);
    asio::local::connect_pair(reader, writer);

    std::optional<std::expected<Bytes, PacketError>> result;
    // Spawned and polled before any byte is written, so the read starts on an empty socket and
    // must wait across every chunk.
    asio::co_spawn(
        context, [&]() -> asio::awaitable<void> { result = co_await read_packet(reader); }, asio::detached);
    context.poll();
    for (const auto& chunk : c.chunks) {
      feed(writer, chunk, context);
      context.poll();
    }
    // Any read still waiting now meets an end of file, and run drives the coroutine to its end.
    writer.shutdown(Socket::shutdown_send);
    context.run();

    // Empty only if the coroutine never finished.
    ASSERT_TRUE(result.has_value());
    if (c.expected) {
      ASSERT_TRUE(result->has_value()) << to_string(result->error());
      EXPECT_EQ(**result, *c.expected);
    } else {
      ASSERT_FALSE(result->has_value());
      EXPECT_EQ(described(result->error()), c.expected.error());
    }
    EXPECT_EQ(drain(reader), c.left_in_stream);
  }
}

// Every payload of the stream, then the error that ended it.
struct Buffered {
  std::vector<Bytes> payloads;
  std::string ended_by;
};

// Reads the whole stream through one PacketReader with the given buffer size, delivered in writes
// of chunk bytes, and keeps every payload up to the first failure. The final shutdown makes that
// failure an end of input unless the stream itself carries a refused length or a cut packet.
Buffered read_buffered(const Bytes& stream, std::size_t chunk, std::size_t buffer_size) {
  asio::io_context context;
  Socket reader(context), writer(context);
  asio::local::connect_pair(reader, writer);
  Buffered result;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        PacketReader packets(buffer_size);
        for (;;) {
          auto packet = co_await packets.read(reader);
          if (!packet) {
            result.ended_by = described(packet.error());
            co_return;
          }
          result.payloads.push_back(std::move(*packet));
        }
      },
      asio::detached);
  context.poll();
  // A stream of 20 bytes with chunk 7 goes out as 7, 7 and 6 bytes.
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    const std::size_t size = std::min(chunk, stream.size() - at);
    feed(writer,
         Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
               stream.begin() + static_cast<std::ptrdiff_t>(at + size)),
         context);
    context.poll();
  }
  writer.shutdown(Socket::shutdown_send);
  context.run();
  return result;
}

TEST(buffered_packet_reader, yields_the_packets_of_a_stream_however_it_is_cut) {
  std::vector<Bytes> payloads = {Bytes{}, filled(5, 1),      filled(61, 2), filled(300, 3),
                                 Bytes{}, filled(70'000, 4), filled(9, 6)};
  // Buffers smaller than most packets, and the default; pieces smaller than a
  // header, and up to the whole stream at once (which alone carries a payload
  // of the full limit, to keep the number of small writes down).
  for (std::size_t chunk : {std::size_t{7}, std::size_t{13}, std::size_t{4096}, std::size_t{0}}) {
    // Only the last pass, chunk 0, adds a payload of exactly the limit, placed before the final
    // packet; it stays in payloads so the comparison expects it.
    if (chunk == 0) payloads.insert(payloads.end() - 1, filled(PACKET_SIZE_LIMIT, 5));
    Bytes stream;
    // Every payload gets its own header, so each empty payload adds a header alone.
    for (const auto& payload : payloads) stream = concat({stream, header_of(payload.size()), payload});
    for (std::size_t buffer_size : {std::size_t{8}, std::size_t{64}, PacketReader::DEFAULT_BUFFER_SIZE}) {
      SCOPED_TRACE(fmt::format("buffer {} chunk {}", buffer_size, chunk));
      // Chunk 0 stands for the whole stream in a single write.
      auto result = read_buffered(stream, chunk == 0 ? stream.size() : chunk, buffer_size);
      EXPECT_EQ(result.payloads, payloads);
      // After the last packet the stream ends on a packet boundary, so the failure is a plain end
      // of input, not a cut payload.
      EXPECT_EQ(result.ended_by, end_of_input_text());
    }
  }
}

TEST(buffered_packet_reader, ends_at_a_refused_length_or_a_cut_packet) {
  // Every stream starts with one good packet of five bytes, which must come out before the
  // failure; all go in one write through a 64-byte buffer.
  const Bytes five = filled(5, 1);
  const struct {
    std::string name;
    Bytes stream;
    std::string ended_by;
  } cases[] = {
      {"length above the limit behind a packet", concat({header_of(5), five, header_of(PACKET_SIZE_LIMIT + 1), five}),
       "Size is suspiciously big: 1048577. Limit is 1048576 bytes"},
      {"end inside the header", concat({header_of(5), five, Bytes{1, 0, 0}}), end_of_input_text()},
      {"end inside a small payload", concat({header_of(5), five, header_of(5), Bytes{1, 2}}),
       "Input ended inside a payload of 5 bytes: " + end_of_input_text()},
      {"end right after a header", concat({header_of(5), five, header_of(7)}),
       "Input ended inside a payload of 7 bytes: " + end_of_input_text()},
      {"end inside a payload larger than the buffer", concat({header_of(5), five, header_of(100'000), filled(500)}),
       "Input ended inside a payload of 100000 bytes: " + end_of_input_text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole stream in one write with a 64-byte buffer, smaller than the 100'000-byte payload
    // of the last case.
    auto result = read_buffered(c.stream, c.stream.size(), 64);
    EXPECT_EQ(result.payloads, std::vector<Bytes>{five});
    EXPECT_EQ(result.ended_by, c.ended_by);
  }
}

// A client that announces the largest packet and sends it a little at a
// time: the reader's allocation stays near what arrived, and is told to its
// owner, until the packet is whole and handed out.
TEST(buffered_packet_reader, holds_an_announced_payload_only_as_its_bytes_arrive) {
  asio::io_context context;
  Socket reader(context), writer(context);
  asio::local::connect_pair(reader, writer);
  std::vector<std::size_t> told;
  std::optional<Bytes> payload;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        // The callback records every size the reader reports holding, in the order reported.
        PacketReader packets(PacketReader::DEFAULT_BUFFER_SIZE, std::nullopt,
                             [&](std::size_t bytes) { told.push_back(bytes); });
        auto packet = co_await packets.read(reader);
        if (packet) payload = std::move(*packet);
      },
      asio::detached);
  const Bytes whole = filled(PACKET_SIZE_LIMIT, 3);
  const std::size_t slack = PacketReader::DEFAULT_BUFFER_SIZE;
  feed(writer, concat({header_of(whole.size()), Bytes{whole[0]}}), context);
  context.poll();
  ASSERT_FALSE(told.empty());
  // One payload byte has arrived, so the reported size may exceed it by at most one buffer, far
  // from the announced limit.
  EXPECT_LE(told.back(), 1 + slack) << "one byte sent of a packet of 1 MiB";

  std::size_t sent = 1;
  // sent grows to 101, 40'101 and 240'101; at each step the bound 2 * sent + slack lets the
  // holding run ahead of the arrived bytes by no more than a factor of two.
  for (std::size_t piece : {std::size_t{100}, std::size_t{40'000}, std::size_t{200'000}}) {
    feed(writer,
         Bytes(whole.begin() + static_cast<std::ptrdiff_t>(sent),
               whole.begin() + static_cast<std::ptrdiff_t>(sent + piece)),
         context);
    sent += piece;
    context.poll();
    SCOPED_TRACE(sent);
    ASSERT_FALSE(payload.has_value());
    EXPECT_LE(told.back(), 2 * sent + slack);
  }
  feed(writer, Bytes(whole.begin() + static_cast<std::ptrdiff_t>(sent), whole.end()), context);
  context.poll();
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(*payload, whole);
  // It grew as it filled, and was given back when the packet went out.
  EXPECT_GT(told.size(), 4u);
  // The last report, after the payload went out, is zero.
  EXPECT_EQ(told.back(), 0u);
}

// A packet given up halfway is no longer held either.
TEST(buffered_packet_reader, tells_its_owner_a_payload_left_unfinished_is_no_longer_held) {
  // 30'000 bytes of a payload announced at the limit, then the end of input.
  const Bytes stream = concat({header_of(PACKET_SIZE_LIMIT), filled(30'000)});
  asio::io_context context;
  Socket reader(context), writer(context);
  asio::local::connect_pair(reader, writer);
  std::vector<std::size_t> told;
  bool ended = false;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        PacketReader packets(PacketReader::DEFAULT_BUFFER_SIZE, std::nullopt,
                             [&](std::size_t bytes) { told.push_back(bytes); });
        ended = !(co_await packets.read(reader));
      },
      asio::detached);
  feed(writer, stream, context);
  context.poll();
  ASSERT_FALSE(told.empty());
  // The reported size must have grown to hold at least the 30'000 bytes that arrived.
  EXPECT_GE(told.back(), 30'000u);
  writer.shutdown(Socket::shutdown_send);
  context.run();
  EXPECT_TRUE(ended);
  // After the failed read the last report drops to zero.
  EXPECT_EQ(told.back(), 0u);
}

// A reader with a deadline of 50 ms over a stream whose writer sends `sent`
// and then stays silent (the socket open): what the reads give until one
// fails, and the failure's text.
struct DeadlineOutcome {
  std::vector<Bytes> payloads;
  std::string ended_by;
};

// The writer is never shut, so only the deadline can end a read that waits; run_one handles one
// event at a time until the coroutine sets ended, so the function returns only after a read has
// failed.
DeadlineOutcome read_with_deadline(const Bytes& sent, std::size_t buffer_size) {
  asio::io_context context;
  Socket reader_side(context);
  Socket writer_side(context);
  asio::local::connect_pair(reader_side, writer_side);
  DeadlineOutcome outcome;
  bool ended = false;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        PacketReader packets(buffer_size, std::chrono::milliseconds(50));
        for (;;) {
          auto packet = co_await packets.read(reader_side);
          if (!packet) {
            outcome.ended_by = to_string(packet.error());
            break;
          }
          outcome.payloads.push_back(std::move(*packet));
        }
        ended = true;
      },
      asio::detached);
  feed(writer_side, sent, context);
  while (!ended) context.run_one();
  return outcome;
}

// In every case the reader sits idle between the good first packet and the stall, without failing;
// the stall then comes after at least one byte of the second packet and must end as Late.
TEST(packet_reader, with_a_deadline_ends_at_a_packet_left_unfinished_but_waits_for_ever_between_packets) {
  const Bytes five = filled(5, 1);
  const std::string late = "Packet not complete 50 ms after its first byte";
  const struct {
    std::string name;
    Bytes stream;
    std::size_t buffer_size;
  } cases[] = {
      {"stalled inside the header", concat({header_of(5), five, Bytes{1, 0}}), 64},
      {"stalled inside a small payload", concat({header_of(5), five, header_of(5), Bytes{1, 2}}), 64},
      {"stalled inside a payload larger than the buffer", concat({header_of(5), five, header_of(100'000), filled(9)}),
       64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = read_with_deadline(c.stream, c.buffer_size);
    EXPECT_EQ(outcome.payloads, std::vector<Bytes>{five});
    EXPECT_EQ(outcome.ended_by, late);
  }
}

// The first packet and ten bytes of the second arrive in one write and are read ahead together.
// The caller then waits 150 ms, three times the deadline, before the rest is written, and the
// second read must still succeed.
TEST(packet_reader, with_a_deadline_does_not_count_the_time_the_caller_holds_bytes_read_ahead) {
  asio::io_context context;
  Socket reader_side(context);
  Socket writer_side(context);
  asio::local::connect_pair(reader_side, writer_side);
  const Bytes first = filled(5, 1);
  const Bytes second = filled(40, 2);
  // The first packet and the beginning of the second arrive together.
  asio::write(writer_side, asio::buffer(concat({header_of(first.size()), first, header_of(second.size()),
                                                Bytes(second.begin(), second.begin() + 10)})));
  std::vector<Bytes> payloads;
  std::string failure;
  bool ended = false;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        PacketReader packets(64, std::chrono::milliseconds(50));
        auto packet = co_await packets.read(reader_side);
        if (packet) payloads.push_back(*packet);
        // The caller is busy with the first packet for longer than the deadline.
        asio::steady_timer busy(context, std::chrono::milliseconds(150));
        co_await busy.async_wait(asio::use_awaitable);
        // Blocking write from inside the coroutine, of the 30 bytes still missing from the second
        // packet.
        asio::write(writer_side, asio::buffer(second.data() + 10, second.size() - 10));
        packet = co_await packets.read(reader_side);
        if (packet) {
          payloads.push_back(*packet);
        } else {
          failure = to_string(packet.error());
        }
        ended = true;
      },
      asio::detached);
  while (!ended) context.run_one();
  // An empty failure text means the second read did not fail.
  EXPECT_EQ(failure, "");
  EXPECT_EQ(payloads, (std::vector<Bytes>{first, second}));
}

// An end of file and a cut payload both count as end of input, while is_end_in_payload is true
// only for the cut; inside_payload converts only an end of file.
TEST(packet_reader, marks_end_of_input_apart_from_other_failures) {
  EXPECT_TRUE(PacketError::from_io(asio::error::eof).is_end_of_input());
  EXPECT_FALSE(PacketError::from_io(asio::error::connection_reset).is_end_of_input());
  EXPECT_FALSE(PacketError::too_big(PACKET_SIZE_LIMIT + 1).is_end_of_input());
  EXPECT_TRUE(PacketError::end_in_payload(10).is_end_of_input());
  EXPECT_FALSE(PacketError::from_io(asio::error::eof).is_end_in_payload());
  EXPECT_EQ(inside_payload(PacketError::from_io(asio::error::eof), 10), PacketError::end_in_payload(10));
  EXPECT_EQ(inside_payload(PacketError::from_io(asio::error::connection_reset), 10),
            PacketError::from_io(asio::error::connection_reset));
}

TEST(packet_writer, writes_header_and_payload_through_partial_writes) {
  // Payloads larger than the socket buffer force partial writes; writers do not
  // check the limit, so one above it is written in full.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{5}, std::size_t{PACKET_SIZE_LIMIT + 1}, std::size_t{3 * PACKET_SIZE_LIMIT}}) {
    SCOPED_TRACE(size);
    asio::io_context context;
    Socket reader(context), writer(context);
    asio::local::connect_pair(reader, writer);
    // A 4096-byte send buffer splits every payload larger than it into partial writes that
    // write_packet must continue.
    writer.set_option(asio::socket_base::send_buffer_size(4096));

    const Bytes payload = filled(size);
    std::optional<std::expected<void, PacketError>> written;
    Bytes received;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          written = co_await write_packet(writer, payload);
          // Shutting after the write gives the reading coroutine an end of file, so it stops and
          // run returns.
          writer.shutdown(Socket::shutdown_send);
        },
        asio::detached);
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          std::array<std::uint8_t, 1000> chunk{};
          for (;;) {
            // as_tuple hands back the error instead of throwing it, so the end of file only ends
            // the loop.
            auto [error, n] =
                co_await reader.async_read_some(asio::buffer(chunk), asio::experimental::as_tuple(asio::use_awaitable));
            if (error) co_return;
            received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
          }
        },
        asio::detached);
    context.run();

    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(written->has_value());
    EXPECT_EQ(received, concat({header_of(size), payload}));
  }
}

TEST(packet_writer, reports_a_closed_peer_as_an_io_error) {
  asio::io_context context;
  Socket reader(context), writer(context);
  asio::local::connect_pair(reader, writer);
  // With the peer closed before anything is written, the write must fail as an Io error holding
  // broken_pipe.
  reader.close();
  std::optional<std::expected<void, PacketError>> written;
  const Bytes payload = filled(64);
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { written = co_await write_packet(writer, payload); }, asio::detached);
  context.run();
  ASSERT_TRUE(written.has_value());
  ASSERT_FALSE(written->has_value());
  EXPECT_TRUE(written->error() == PacketError::from_io(asio::error::broken_pipe)) << to_string(written->error());
}

TEST(packet_header, is_little_endian) {
  EXPECT_EQ(header_of(0x0102030405060708ULL), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  const auto header = encode_packet_header(PACKET_SIZE_LIMIT);
  // Decoding the encoded limit gives the limit back.
  EXPECT_EQ(decode_packet_header(header), PACKET_SIZE_LIMIT);
}

}  // namespace
}  // namespace plexa
