/*
 * Reads the first line of the watch-limit file and parses a decimal number at its start. An
 * unreadable file, an empty line, no leading digit or a value too large for size_t gives nothing.
 */
#include "watch_limit.h"

#include <charconv>
#include <fstream>
#include <string>

namespace tessary::monitor {

std::optional<std::size_t> inotify_watch_limit() {
  std::ifstream file{std::string(INOTIFY_WATCH_LIMIT_FILE)};
  std::string text;
  if (!std::getline(file, text)) return std::nullopt;
  std::size_t limit = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  return limit;
}

}  // namespace tessary::monitor
