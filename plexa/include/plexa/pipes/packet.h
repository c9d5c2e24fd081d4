// Packet framing: an 8-byte little-endian length followed by that many payload
// bytes. Used on the service's local socket and on the child's standard streams.
//
// Both operations are coroutines over any Asio async stream (a local socket, a
// posix stream_descriptor, ...). The caller owns the stream and must keep it
// alive, and use it for nothing else in the same direction, until the returned
// awaitable completes. A read and a write may run at the same time on one
// stream. I/O failures come back as values, never as exceptions.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <tuple>
#include <utility>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cstring>
#include <functional>

namespace plexa {

// The largest payload a reader accepts (a length of exactly this is fine).
inline constexpr std::uint64_t PACKET_SIZE_LIMIT = 1'048'576;
inline constexpr std::size_t PACKET_HEADER_SIZE = 8;

struct PacketError {
  // The stream failed; asio::error::eof where the input ended between
  // packets or inside a header.
  struct Io {
    std::error_code error;
    bool operator==(const Io&) const = default;
  };
  // The header announced more than PACKET_SIZE_LIMIT bytes.
  struct TooBig {
    std::uint64_t announced_length = 0;
    bool operator==(const TooBig&) const = default;
  };
  // A packet begun was not complete within the reader's deadline.
  struct Late {
    std::chrono::milliseconds deadline{};
    bool operator==(const Late&) const = default;
  };

  // The input ended after a whole header, before its payload was complete:
  // the writer went away in the middle of a packet.
  struct EndInPayload {
    std::uint64_t announced_length = 0;
    bool operator==(const EndInPayload&) const = default;
  };

  std::variant<Io, TooBig, Late, EndInPayload> value;

  static PacketError from_io(std::error_code ec) { return {Io{ec}}; }
  static PacketError too_big(std::uint64_t length) { return {TooBig{length}}; }
  static PacketError late(std::chrono::milliseconds deadline) { return {Late{deadline}}; }
  static PacketError end_in_payload(std::uint64_t length) { return {EndInPayload{length}}; }
  // The input ended, between packets or inside one.
  bool is_end_of_input() const;
  bool is_end_in_payload() const { return std::holds_alternative<EndInPayload>(value); }
  bool is_too_big() const { return std::holds_alternative<TooBig>(value); }
  bool is_late() const { return std::holds_alternative<Late>(value); }

  bool operator==(const PacketError&) const = default;
};

// "Size is suspiciously big: N. Limit is 1048576 bytes", "Packet not complete
// N ms after its first byte", or the I/O error's text (an end inside a payload
// reads as the end of input, "End of file").
std::string to_string(const PacketError& error);

// `error` as met while reading the payload of `length` bytes: an end of input
// there becomes EndInPayload, anything else stays as it is.
PacketError inside_payload(PacketError error, std::uint64_t length);

std::array<std::uint8_t, PACKET_HEADER_SIZE> encode_packet_header(std::uint64_t length);
std::uint64_t decode_packet_header(std::span<const std::uint8_t, PACKET_HEADER_SIZE> header);

// Reads one packet. The length is checked before the payload buffer is
// allocated; a refused payload stays unread in the stream.
template <class Stream>
asio::awaitable<std::expected<std::vector<std::uint8_t>, PacketError>> read_packet(Stream& stream) {
  using asio::experimental::as_tuple;
  std::array<std::uint8_t, PACKET_HEADER_SIZE> header{};
  auto [header_error, header_read] =
      co_await asio::async_read(stream, asio::buffer(header), as_tuple(asio::use_awaitable));
  if (header_error) co_return std::unexpected(PacketError::from_io(header_error));

  const std::uint64_t length = decode_packet_header(header);
  if (length > PACKET_SIZE_LIMIT) co_return std::unexpected(PacketError::too_big(length));

  std::vector<std::uint8_t> payload(static_cast<std::size_t>(length));
  if (length == 0) co_return payload;
  auto [payload_error, payload_read] =
      co_await asio::async_read(stream, asio::buffer(payload), as_tuple(asio::use_awaitable));
  if (payload_error) co_return std::unexpected(inside_payload(PacketError::from_io(payload_error), length));
  co_return payload;
}

// Reads the packets of one stream through a buffer of its own: a packet and
// whatever follows it come in with one read, where read_packet needs one read
// for the header and one for the payload. Framing and errors are those of
// read_packet; a refused length ends the stream for this reader (the bytes
// behind it may already sit in the buffer). A payload longer than the buffer
// is read straight into its own allocation.
//
// With a `deadline`, a packet must be complete that long after its first
// byte arrived (or, for bytes read ahead, after the read that needs them
// began), or the read fails with Late (the stream is then no longer framed);
// waiting between packets has no limit.
//
// A payload longer than the buffer grows as its bytes arrive, never far
// ahead of them: a writer that announces a large packet and sends little of
// it is held to about what it sent. `on_held`, when given, is told the bytes
// allocated for such an unfinished payload each time they change, and 0 once
// the packet is handed out or given up (also when the read is abandoned), so
// that the owner can bound what its writers hold together.
//
// One reader per stream, used by one coroutine at a time; the stream must
// outlive every read.
class PacketReader {
 public:
  static constexpr std::size_t DEFAULT_BUFFER_SIZE = 16 * 1024;
  using HeldBytes = std::function<void(std::size_t bytes)>;

  explicit PacketReader(std::size_t buffer_size = DEFAULT_BUFFER_SIZE,
                        std::optional<std::chrono::milliseconds> deadline = std::nullopt, HeldBytes on_held = {})
      : buffer_(std::max(buffer_size, PACKET_HEADER_SIZE)), deadline_(deadline), on_held_(std::move(on_held)) {}

  template <class Stream>
  asio::awaitable<std::expected<std::vector<std::uint8_t>, PacketError>> read(Stream& stream) {
    using asio::experimental::as_tuple;
    // Bytes of a packet read ahead wait while the caller handles the packets
    // before it; only the time spent waiting for the client counts.
    if (end_ > begin_) {
      began_ = std::chrono::steady_clock::now();
    } else {
      began_.reset();
    }
    for (;;) {
      const std::size_t held = end_ - begin_;
      if (held >= PACKET_HEADER_SIZE) {
        const std::uint64_t length = decode_packet_header(
            std::span<const std::uint8_t, PACKET_HEADER_SIZE>(buffer_.data() + begin_, PACKET_HEADER_SIZE));
        if (length > PACKET_SIZE_LIMIT) co_return std::unexpected(PacketError::too_big(length));
        const std::size_t size = static_cast<std::size_t>(length);
        const std::uint8_t* payload_begin = buffer_.data() + begin_ + PACKET_HEADER_SIZE;
        if (held - PACKET_HEADER_SIZE >= size) {
          std::vector<std::uint8_t> payload(payload_begin, payload_begin + size);
          consume(PACKET_HEADER_SIZE + size);
          co_return payload;
        }
        if (PACKET_HEADER_SIZE + size > buffer_.size()) {
          std::vector<std::uint8_t> payload(payload_begin, payload_begin + (held - PACKET_HEADER_SIZE));
          begin_ = end_ = 0;
          auto read = co_await read_rest(stream, payload, size);
          began_.reset();
          if (!read) co_return std::unexpected(inside_payload(read.error(), length));
          co_return payload;
        }
      }
      if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      auto read = co_await within_deadline(stream, [&] {
        return stream.async_read_some(asio::buffer(buffer_.data() + end_, buffer_.size() - end_),
                                      as_tuple(asio::use_awaitable));
      });
      if (!read) {
        if (end_ - begin_ < PACKET_HEADER_SIZE) co_return std::unexpected(read.error());
        co_return std::unexpected(
            inside_payload(read.error(), decode_packet_header(std::span<const std::uint8_t, PACKET_HEADER_SIZE>(
                                             buffer_.data() + begin_, PACKET_HEADER_SIZE))));
      }
      end_ += *read;
      if (end_ > begin_ && !began_) began_ = std::chrono::steady_clock::now();
    }
  }

 private:
  // Tells on_held_ what an unfinished payload holds, and 0 when it goes out
  // of scope, however the read ends.
  class HeldReport {
   public:
    explicit HeldReport(const HeldBytes& on_held) : on_held_(on_held) {}
    HeldReport(const HeldReport&) = delete;
    HeldReport& operator=(const HeldReport&) = delete;
    ~HeldReport() { tell(0); }
    void tell(std::size_t bytes) {
      if (on_held_ && bytes != told_) on_held_(bytes);
      told_ = bytes;
    }

   private:
    const HeldBytes& on_held_;
    std::size_t told_ = 0;
  };

  // Reads `payload` (holding what has arrived so far) up to `size` bytes. Its
  // room at most doubles with each read, and grows by no more than the
  // buffer's size beyond what has arrived.
  template <class Stream>
  asio::awaitable<std::expected<void, PacketError>> read_rest(Stream& stream, std::vector<std::uint8_t>& payload,
                                                              std::size_t size) {
    using asio::experimental::as_tuple;
    HeldReport report(on_held_);
    while (payload.size() < size) {
      const std::size_t got = payload.size();
      const std::size_t room = std::min(size, std::max(2 * got, got + buffer_.size()));
      // Reserved exactly: resize alone may take more than the packet needs.
      payload.reserve(room);
      payload.resize(room);
      report.tell(payload.capacity());
      auto read = co_await within_deadline(stream, [&] {
        return stream.async_read_some(asio::buffer(payload.data() + got, payload.size() - got),
                                      as_tuple(asio::use_awaitable));
      });
      if (!read) co_return std::unexpected(read.error());
      payload.resize(got + *read);
    }
    co_return std::expected<void, PacketError>{};
  }

  void consume(std::size_t size) {
    begin_ += size;
    if (begin_ == end_) begin_ = end_ = 0;
  }

  // Runs `read` (an awaitable giving (error, bytes)); raced against the
  // deadline once a packet has begun.
  template <class Stream, class Read>
  asio::awaitable<std::expected<std::size_t, PacketError>> within_deadline(Stream& stream, Read read) {
    using namespace asio::experimental::awaitable_operators;
    using asio::experimental::as_tuple;
    if (!deadline_ || !began_) {
      auto [error, bytes] = co_await read();
      if (error) co_return std::unexpected(PacketError::from_io(error));
      co_return bytes;
    }
    asio::steady_timer timer(stream.get_executor(), *began_ + *deadline_);
    // Named first: temporaries in the operand of a co_await expression are
    // destroyed twice by g++ 12.
    auto reading = read();
    auto expiry = timer.async_wait(as_tuple(asio::use_awaitable));
    auto race = std::move(reading) || std::move(expiry);
    auto outcome = co_await std::move(race);
    if (outcome.index() == 1) co_return std::unexpected(PacketError::late(*deadline_));
    auto [error, bytes] = std::get<0>(outcome);
    if (error) co_return std::unexpected(PacketError::from_io(error));
    co_return bytes;
  }

  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;  // first byte not yet handed out
  std::size_t end_ = 0;    // one past the last byte read
  std::optional<std::chrono::milliseconds> deadline_;
  std::optional<std::chrono::steady_clock::time_point> began_;  // first byte of the packet being read
  HeldBytes on_held_;
};

// Writes one packet: header and payload leave in one gathered write where the
// stream takes them. Writers do not check the size limit. Nothing is flushed.
template <class Stream>
asio::awaitable<std::expected<void, PacketError>> write_packet(Stream& stream, std::span<const std::uint8_t> payload) {
  using asio::experimental::as_tuple;
  const auto header = encode_packet_header(payload.size());
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(header), asio::buffer(payload.data(), payload.size())};
  auto [error, written] = co_await asio::async_write(stream, buffers, as_tuple(asio::use_awaitable));
  if (error) co_return std::unexpected(PacketError::from_io(error));
  co_return std::expected<void, PacketError>{};
}

}  // namespace plexa
