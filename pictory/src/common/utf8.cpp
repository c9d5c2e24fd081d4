/*
 * Finds where UTF-8 first goes wrong and builds a lossy copy: to_utf8_lossy calls
 * first_invalid_utf8 again on the rest after each bad offset, copying the valid run before it and
 * a U+FFFD in its place.
 */
#include "common/utf8.h"

namespace pictory {

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    // Narrowed below for leads that would allow overlong forms (E0, F0), surrogates (ED) or values
    // past U+10FFFF (F4); e.g. ED A0 80 fails since A0 > 9F.
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    if (i + length > text.size()) return i;
    if (byte(i + 1) < low || byte(i + 1) > high) return i;
    for (std::size_t k = 2; k < length; ++k)
      if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return i;
    i += length;
  }
  return std::nullopt;
}

}  // namespace pictory

namespace pictory {

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto bad = first_invalid_utf8(text);
    if (!bad) {
      out += text;
      break;
    }
    out += text.substr(0, *bad);
    out += "\xEF\xBF\xBD";
    // Skip the lead byte and any continuation bytes that belonged to it.
    std::size_t skip = 1;
    // Up to three continuation bytes go with the lead; e.g. "ab\xC3" gives "ab", one U+FFFD, then
    // ends.
    while (*bad + skip < text.size() && skip < 4 &&
           (static_cast<unsigned char>(text[*bad + skip]) & 0xC0) == 0x80)
      ++skip;
    text.remove_prefix(*bad + skip);
  }
  return out;
}

}  // namespace pictory
