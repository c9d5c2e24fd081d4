/*
 * Builds the quoted debug form by walking the text one UTF-8 sequence at a time. Each well-formed
 * sequence is decoded to a code point, then escaped or copied. An ill-formed stretch becomes one
 * U+FFFD, or for paths one \xNN per byte, after which the walk retries at the next byte.
 */
#include "diag/debug_text.h"

#include <cstdint>

#include "text/utf8.h"
#include "unicode_tables.h"

namespace diag {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// The code point of the well-formed sequence of `length` bytes at `p`.
char32_t decode(const char* p, std::size_t length) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(p[k]); };
  if (length == 1) return byte(0);
  // Keeps the lead byte's payload bits, 0x1F for two bytes, 0x0F for three and 0x07 for four, so
  // C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
  char32_t c = byte(0) & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(k) & 0x3F);
  return c;
}

void append_escaped(std::string& out, char32_t c, char quote) {
  switch (c) {
    case U'\\': out += "\\\\"; return;
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\0': out += "\\0"; return;
    default: break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
    return;
  }
  if (is_printable(c) && !is_grapheme_extend(c)) {
    text::append_utf8(out, c);
    return;
  }
  out += "\\u{";
  // Starts at the sixth hex digit, enough for U+10FFFF, and skips leading zero digits but never
  // the last, so U+0301 gives 301.
  int shift = 20;
  while (shift > 0 && ((c >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out += HEX_DIGITS[(c >> shift) & 0xF];
  out += '}';
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text, Quoting quoting) {
  const char quote = quoting == Quoting::character ? '\'' : '"';
  out += quote;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = text::utf8_sequence_length(text, i);
    if (length > 0) {
      append_escaped(out, decode(text.data() + i, length), quote);
      i += length;
      continue;
    }
    if (quoting == Quoting::path) {
      const auto byte = static_cast<std::uint8_t>(text[i]);
      out += "\\x";
      out += HEX_DIGITS[byte >> 4];
      out += HEX_DIGITS[byte & 0xF];
      ++i;
      continue;
    }
    // One replacement for the whole bad sequence, as text::to_utf8_lossy
    // counts them.
    const auto bad = text::check_utf8(text.substr(i));
    out += "\xEF\xBF\xBD";
    // Without an error length, the bad sequence is cut short by the end of the text, and the whole
    // rest takes the one replacement.
    i += bad && bad->error_len ? *bad->error_len : text.size() - i;
  }
  out += quote;
}

std::string debug_quoted(std::string_view text, Quoting quoting) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quoted(out, text, quoting);
  return out;
}

std::string debug_char(char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  std::string out = "'";
  append_escaped(out, c, '\'');
  out += '\'';
  return out;
}

std::string debug_path(const std::filesystem::path& path) { return debug_quoted(path.native(), Quoting::path); }

}  // namespace diag
