/*
 * Tells whether a descriptor is the journal's stream by parsing JOURNAL_STREAM into a device and
 * an inode and comparing them with fstat of that descriptor. Nothing is cached:
 * standard_error_prefix reads the environment and stats descriptor 2 on each call.
 */
#include "diag/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

namespace diag {
namespace {

// Parses one decimal number of JOURNAL_STREAM; the whole text must be used.
template <class Number>
bool parse_number(std::string_view text, Number& number) {
  // from_chars takes no sign or leading space and reports overflow as an error, and each of these
  // fails the parse.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

bool stream_is_journal(const char* journal_stream, int fd) {
  if (journal_stream == nullptr) return false;
  const std::string_view text(journal_stream);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  // "8:4711" gives device 8 and inode 4711; "8:1:2" fails because its inode text "1:2" is not
  // wholly used.
  if (!parse_number(text.substr(0, colon), device) || !parse_number(text.substr(colon + 1), inode)) return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  return status.st_dev == device && status.st_ino == inode;
}

std::string_view journal_prefix(Priority priority) {
  switch (priority) {
    case Priority::Critical: return "<2>";
    case Priority::Error: return "<3>";
    case Priority::Warning: return "<4>";
    case Priority::Info: return "<6>";
    case Priority::Debug: return "<7>";
  }
  return "<6>";
}

std::string_view standard_error_prefix(Priority priority) {
  return stream_is_journal(std::getenv("JOURNAL_STREAM"), STDERR_FILENO) ? journal_prefix(priority)
                                                                         : std::string_view("");
}

}  // namespace diag
