#include <charconv>
#include <cmath>
#include <cstdint>

#include <proto/detail/debug_printer.h>

namespace pb::detail {
namespace {

// Exponent form applies when |value| >= 1e16 or 0 < |value| < 1e-4. to_chars without a precision
// gives the shortest digits that round-trip. The exponent is then rewritten without '+' or leading
// zeros, so 1.5e-05 becomes 1.5e-5 and 1e+16 becomes 1e16.
template <class F>
void append_floating(std::string& out, F value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buffer[64];
  const F magnitude = std::fabs(value);
  if (magnitude >= F(1e16) || (magnitude != 0 && magnitude < F(1e-4))) {
    // Shortest digits in exponent form, the exponent without sign padding.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = text.find('e');
    out += text.substr(0, e);
    out += 'e';
    int exponent = 0;
    std::string_view digits = text.substr(e + 1);
    const bool negative = digits.front() == '-';
    if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
    std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
    if (negative) out += '-';
    out += std::to_string(exponent);
    return;
  }
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  out += text;
  // Fixed output of a whole number has no point, so 3 prints as 3.0 and -0.0 prints as -0.0.
  if (text.find('.') == std::string_view::npos) out += ".0";
}

// Marks that combine with the character before them (common blocks).
bool is_combining(std::uint32_t c) {
  return (c >= 0x300 && c <= 0x36f) || (c >= 0x483 && c <= 0x489) || (c >= 0x591 && c <= 0x5bd) ||
         (c >= 0x610 && c <= 0x61a) || (c >= 0x64b && c <= 0x65f) || (c >= 0x1ab0 && c <= 0x1aff) ||
         (c >= 0x1dc0 && c <= 0x1dff) || c == 0x200c || (c >= 0x20d0 && c <= 0x20f0) ||
         (c >= 0x302a && c <= 0x302f) || (c >= 0x3099 && c <= 0x309a) || (c >= 0xfe00 && c <= 0xfe0f) ||
         (c >= 0xfe20 && c <= 0xfe2f) || (c >= 0xe0100 && c <= 0xe01ef);
}

// Control, format, private-use and non-characters: invisible or ambiguous in
// a log line.
bool is_unprintable(std::uint32_t c) {
  // The test (c & 0xfffe) == 0xfffe matches every code point whose low 16 bits are FFFE or FFFF,
  // in any plane.
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || (c >= 0x600 && c <= 0x605) || c == 0x61c ||
         c == 0x6dd || c == 0x70f || c == 0x180e || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x206f) || (c >= 0xd800 && c <= 0xf8ff) || c == 0xfeff ||
         (c >= 0xfff0 && c <= 0xfffb) || (c & 0xfffe) == 0xfffe || (c >= 0xe0000 && c <= 0xe007f) ||
         c >= 0xf0000;
}

// Decodes one code point; an invalid byte gives U+FFFD and advances by one.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  // A byte from 0x80 to 0xBF cannot start a sequence, so it gets extra = 4, which the next check
  // rejects.
  std::size_t extra = lead < 0x80 ? 0 : lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 4;
  if (extra == 0) {
    ++i;
    return lead;
  }
  // The sequence needs bytes i through i + extra, so it must end before text.size().
  if (extra > 3 || i + extra >= text.size()) {
    ++i;
    return 0xfffd;
  }
  // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for one, two or three
  // continuation bytes. For C3 A9, c starts at 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
  std::uint32_t c = lead & (0x3f >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) {
      ++i;
      return 0xfffd;
    }
    c = (c << 6) | (byte(i + k) & 0x3f);
  }
  i += extra + 1;
  return c;
}

}  // namespace

void append_float(std::string& out, float value) { append_floating(out, value); }
void append_double(std::string& out, double value) { append_floating(out, value); }

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const std::uint32_t c = next_code_point(text, i);
    // These cases continue the while loop after writing their escape, so they never reach the
    // checks below.
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (is_unprintable(c) || is_combining(c)) {
      out += "\\u{";
      int shift = 20;
      while (shift > 0 && ((c >> shift) & 0xf) == 0) shift -= 4;
      for (; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xf];
      out += '}';
    } else {
      // Copies the code point's original bytes, from start up to the advanced i.
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
}

}  // namespace pb::detail
