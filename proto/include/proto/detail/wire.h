// Varint and key arithmetic shared by the encoder and the decoder.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "proto/detail/schema.h"

namespace proto::detail {

static_assert(std::endian::native == std::endian::little, "fixed-width values are copied as they lie in memory");

constexpr std::size_t varint_len(std::uint64_t value) {
  // 1 + floor(log2(value) / 7), with 0 taking one byte.
  return (static_cast<std::size_t>(std::bit_width(value | 1)) * 9 + 64) / 64;
}

constexpr std::uint32_t make_key(std::uint32_t number, WireType wire) {
  return (number << 3) | static_cast<std::uint32_t>(wire);
}

struct KeyBytes {
  std::array<std::uint8_t, 5> bytes{};
  std::size_t size = 0;
};

constexpr KeyBytes key_bytes(std::uint32_t key) {
  KeyBytes out;
  while (key >= 0x80) {
    out.bytes[out.size++] = static_cast<std::uint8_t>(key | 0x80);
    key >>= 7;
  }
  out.bytes[out.size++] = static_cast<std::uint8_t>(key);
  return out;
}

// Sign-extends as int32 fields and enums travel.
constexpr std::uint64_t int32_wire(std::int32_t value) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}

}  // namespace proto::detail
