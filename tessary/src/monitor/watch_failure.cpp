#include "tessary/src/monitor/watch_failure.h"

#include <cstdint>
#include <system_error>

#include <text/utf8.h>

namespace tessary::monitor {
namespace {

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
    const std::size_t length = text::utf8_sequence_length(s, i);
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
