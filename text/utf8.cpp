#include <bit>
#include <cstring>

#include "text/utf8.h"

namespace text {
namespace {

// What starts at `p`, given `available` (at least 1) bytes: a well-formed
// character of `length` bytes, or a bad sequence whose maximal subpart is
// `length` bytes long; `truncated` when the text ended while it still fitted.
struct Sequence {
  std::size_t length;
  bool valid;
  bool truncated;
};

Sequence examine(const std::uint8_t* p, std::size_t available) {
  const std::uint8_t lead = p[0];
  if (lead < 0x80) return {1, true, false};
  // The lead byte fixes the width and the range of the second byte; the
  // narrowed ranges are what exclude overlong forms, surrogates and values
  // above U+10FFFF without decoding the value.
  std::size_t width = 0;
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {1, false, false};  // a continuation byte, C0, C1 or F5..FF
  }
  if (available < 2) return {1, false, true};
  if (p[1] < low || p[1] > high) return {1, false, false};
  for (std::size_t k = 2; k < width; ++k) {
    if (k >= available) return {k, false, true};
    if ((p[k] & 0xC0) != 0x80) return {k, false, false};
  }
  return {width, true, false};
}

constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ull;

// The offset of the first bad sequence in data[0, size), or `size` when there
// is none; `bad` then describes it.
std::size_t find_bad(const std::uint8_t* data, std::size_t size, Sequence& bad) {
  std::size_t i = 0;
  while (i < size) {
    // Most texts are paths, keys and identifiers: pass ASCII a word at a time.
    while (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + i, 8);
      const std::uint64_t high = word & HIGH_BITS;
      if (high == 0) {
        i += 8;
        continue;
      }
      // Jump straight to the first byte with its high bit set.
      if constexpr (std::endian::native == std::endian::little) i += std::countr_zero(high) / 8;
      break;
    }
    if (i >= size) break;
    if (data[i] < 0x80) {
      ++i;
      continue;
    }
    const Sequence sequence = examine(data + i, size - i);
    if (!sequence.valid) {
      bad = sequence;
      return i;
    }
    i += sequence.length;
  }
  return size;
}

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

}  // namespace

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
  Sequence bad{};
  const std::size_t at = find_bad(bytes_of(bytes), bytes.size(), bad);
  if (at == bytes.size()) return std::nullopt;
  if (bad.truncated) return Utf8Error{at, std::nullopt};
  return Utf8Error{at, bad.length};
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  Sequence bad{};
  const std::size_t at = find_bad(bytes_of(bytes), bytes.size(), bad);
  if (at == bytes.size()) return std::nullopt;
  return at;
}

bool is_valid_utf8(const std::uint8_t* data, std::size_t size) {
  Sequence bad{};
  return find_bad(data, size, bad) == size;
}

bool is_valid_utf8(std::string_view bytes) { return is_valid_utf8(bytes_of(bytes), bytes.size()); }

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
  const Sequence sequence = examine(bytes_of(bytes) + at, bytes.size() - at);
  return sequence.valid ? sequence.length : 0;
}

std::string to_utf8_lossy(std::string_view bytes, Replacement replacement) {
  std::string out;
  out.reserve(bytes.size());
  const std::uint8_t* data = bytes_of(bytes);
  std::size_t i = 0;
  while (true) {
    Sequence bad{};
    const std::size_t at = i + find_bad(data + i, bytes.size() - i, bad);
    out.append(bytes.substr(i, at - i));
    if (at == bytes.size()) break;
    out += "\xEF\xBF\xBD";
    // Per byte, the bytes after the lead are looked at again on their own.
    i = at + (replacement == Replacement::each_byte ? 1 : bad.length);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace text
