#include "tessary/src/db/utf8.h"

#include <cstdint>

namespace tessary::db {

namespace {

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
  const std::size_t size = bytes.size();
  auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
  std::size_t i = 0;
  while (i < size) {
    // Row keys are ASCII in practice: take eight plain bytes at a time.
    while (i + 8 <= size) {
      std::uint64_t word = 0;
      for (std::size_t k = 0; k < 8; ++k) word |= std::uint64_t{byte(i + k)} << (8 * k);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= size) break;
    const std::uint8_t first = byte(i);
    if (first < 0x80) {
      ++i;
      continue;
    }
    // Checked byte by byte: the bad sequence is as long as the bytes that
    // still fitted a character, and the end of the text inside a sequence
    // that fitted so far makes it "incomplete".
    std::size_t width = 0;
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
    } else {
      return Utf8Error{i, 1};
    }
    if (i + 1 >= size) return Utf8Error{i, std::nullopt};
    const std::uint8_t second = byte(i + 1);
    bool second_fits = is_continuation(second);
    if (first == 0xE0) second_fits = second >= 0xA0 && second <= 0xBF;
    if (first == 0xED) second_fits = second >= 0x80 && second <= 0x9F;
    if (first == 0xF0) second_fits = second >= 0x90 && second <= 0xBF;
    if (first == 0xF4) second_fits = second >= 0x80 && second <= 0x8F;
    if (!second_fits) return Utf8Error{i, 1};
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= size) return Utf8Error{i, std::nullopt};
      if (!is_continuation(byte(i + k))) return Utf8Error{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto error = check_utf8(bytes);
    if (!error) {
      out += bytes;
      break;
    }
    out += bytes.substr(0, error->valid_up_to);
    out += "\xEF\xBF\xBD";
    bytes.remove_prefix(error->valid_up_to + error->error_len.value_or(bytes.size() - error->valid_up_to));
  }
  return out;
}

}  // namespace tessary::db
