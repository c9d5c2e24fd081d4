// Shared body of the decoder fuzzers: a decode must never crash, and what
// decodes must encode to exactly its announced length and decode again to
// the same bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>

#include "proto/codec.h"

namespace proto_fuzz {

template <class T, class Decode>
int check_roundtrip(const std::uint8_t* data, std::size_t size, Decode decode) {
  const auto decoded = decode(std::span<const std::uint8_t>(data, size));
  if (!decoded) {
    // The text must be formable from any failure.
    if (proto::to_string(decoded.error()).empty()) std::abort();
    return 0;
  }
  const auto bytes = proto::encode(*decoded);
  if (bytes.size() != proto::encoded_len(*decoded)) std::abort();
  const auto again = decode(std::span<const std::uint8_t>(bytes));
  if (!again || proto::encode(*again) != bytes) std::abort();
  return 0;
}

}  // namespace proto_fuzz
