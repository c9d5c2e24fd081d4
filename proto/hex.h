// Test helpers: bytes from and to hexadecimal text ("0A 09 ...").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace proto::testing {

// Any character that is not a hex digit is skipped, so spaces and other separators are ignored. A
// trailing unpaired digit is dropped.
inline std::vector<std::uint8_t> from_hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  int high = -1;
  for (const char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    // The first digit of a pair waits in high until its partner arrives; "F4" gives 15 * 16 + 4 =
    // 244.
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// Writes uppercase digit pairs separated by single spaces, the same form as the expected strings;
// an empty vector gives "".
inline std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace proto::testing
