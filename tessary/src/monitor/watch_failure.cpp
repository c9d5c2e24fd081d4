#include "tessary/src/monitor/watch_failure.h"

#include <cstdint>
#include <system_error>

namespace tessary::monitor {
namespace {

// Length of the well-formed UTF-8 sequence starting at `s[i]`, or 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto lead = static_cast<std::uint8_t>(s[i]);
  std::size_t length = 0;
  std::uint32_t min = 0;
  std::uint32_t code = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<std::uint8_t>(s[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are not UTF-8.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void append_hex(std::string& out, std::uint8_t byte) {
  constexpr char digits[] = "0123456789abcdef";
  if (byte >= 0x10) out += digits[byte >> 4];
  out += digits[byte & 0xF];
}

}  // namespace

WatchFailure WatchFailure::from_errno(int error_number, std::vector<std::filesystem::path> paths) {
  return {WatchFailureKind::Io, std::system_category().message(error_number), std::move(paths)};
}

std::string debug_string(const std::filesystem::path& path) {
  const std::string& s = path.native();
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    const std::size_t length = utf8_sequence_length(s, i);
    if (length == 0) {
      out += "\\x";
      if (static_cast<std::uint8_t>(c) < 0x10) out += '0';
      append_hex(out, static_cast<std::uint8_t>(c));
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(s, i, length);
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F) {
      out += "\\u{";
      append_hex(out, static_cast<std::uint8_t>(c));
      out += '}';
    } else {
      out += c;
    }
    i += length;
  }
  out += '"';
  return out;
}

std::string to_string(const WatchFailure& failure) {
  std::string text;
  switch (failure.kind) {
    case WatchFailureKind::PathNotFound:
      text = "Input watch path is neither a file nor a directory.";
      break;
    case WatchFailureKind::NoPath:
      text = "No path was found.";
      break;
    case WatchFailureKind::WakeupSemaphore:
      text = "Failed to create wakeup semaphore.";
      break;
    case WatchFailureKind::Io:
      text = failure.io_text;
      break;
  }
  if (failure.paths.empty()) return text;
  text += " about [";
  for (std::size_t i = 0; i < failure.paths.size(); ++i) {
    if (i > 0) text += ", ";
    text += debug_string(failure.paths[i]);
  }
  text += ']';
  return text;
}

}  // namespace tessary::monitor
