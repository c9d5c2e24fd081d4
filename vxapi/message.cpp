/*
 * Writes each vxapi message to standard error as one line: a prefix chosen by diag for the
 * message's priority, the tag [vxapi], the level's name and the text, with the printf-style
 * overload formatting its arguments first.
 */
#include "vxapi/vxapi.h"

#include <cstdarg>
#include <cstdio>

#include "diag/journal.h"

namespace {

const char* level_name(vxMessageType type) {
  switch (type) {
    case vxMessageDebug: return "debug";
    case vxMessageTrace: return "trace";
    case vxMessageInfo: return "info";
    case vxMessageError: return "error";
  }
  return "message";
}

// Standard error is the service's, the journal under systemd.
diag::Priority priority_of(vxMessageType type) {
  switch (type) {
    case vxMessageDebug:
    // Debug and trace share one priority, so only level_name tells them apart.
    case vxMessageTrace: return diag::Priority::Debug;
    case vxMessageInfo: return diag::Priority::Info;
    case vxMessageError: return diag::Priority::Error;
  }
  return diag::Priority::Info;
}

}  // namespace

void vxMessage(vxMessageType type, const char* format, ...) {
  // Formatted text longer than 1023 bytes is cut short by vsnprintf, which still ends the buffer
  // with a null.
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "%s[vxapi] %s: %s\n", diag::standard_error_prefix(priority_of(type)).data(), level_name(type),
               line);
}

void vxMessage(vxMessageType type, const std::string& text) {
  std::fprintf(stderr, "%s[vxapi] %s: %s\n", diag::standard_error_prefix(priority_of(type)).data(), level_name(type),
               text.c_str());
}
