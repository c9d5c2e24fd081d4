#include "ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <string>

#include "diag/journal.h"

namespace vxapi::detail {
namespace {

diag::Priority priority_of(int level) {
  if (level <= AV_LOG_FATAL) return diag::Priority::Critical;
  if (level <= AV_LOG_ERROR) return diag::Priority::Error;
  if (level <= AV_LOG_WARNING) return diag::Priority::Warning;
  if (level <= AV_LOG_INFO) return diag::Priority::Info;
  return diag::Priority::Debug;
}

// Text from a file (a title, a codec's name) must not end the line early or
// steer a terminal that shows the journal.
void replace_control_characters(std::string& line) {
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = '?';
  }
}

// FFmpeg hands a line over in pieces (its context prefix, then the text);
// each thread keeps its unfinished line until the line end arrives.
void write_to_journal(void* context, int level, const char* format, va_list arguments) {
  if (level > av_log_get_level()) return;
  thread_local std::string pending;
  thread_local int print_prefix = 1;
  char piece[1024];
  va_list copy;
  va_copy(copy, arguments);
  const int formatted = av_log_format_line2(context, level, format, copy, piece, sizeof piece, &print_prefix);
  va_end(copy);
  if (formatted < 0) return;
  pending += piece;
  // A line longer than this is cut into lines rather than held without bound.
  constexpr std::size_t LONGEST_LINE = 4096;
  for (auto end = pending.find('\n'); end != std::string::npos || pending.size() > LONGEST_LINE;
       end = pending.find('\n')) {
    const std::size_t length = end == std::string::npos ? LONGEST_LINE : end;
    std::string line = pending.substr(0, length);
    pending.erase(0, end == std::string::npos ? length : length + 1);
    replace_control_characters(line);
    const std::string text = std::string(diag::journal_prefix(priority_of(level))) + line + "\n";
    // One write, so that the line is not interleaved with another thread's.
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

}  // namespace

void route_ffmpeg_log_to_journal() {
  if (!diag::standard_error_prefix(diag::Priority::Error).empty()) av_log_set_callback(write_to_journal);
}

}  // namespace vxapi::detail
