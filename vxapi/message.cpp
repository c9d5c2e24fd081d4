#include "vxapi/vxapi.h"

#include <cstdarg>
#include <cstdio>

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

}  // namespace

void vxMessage(vxMessageType type, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "[vxapi] %s: %s\n", level_name(type), line);
}

void vxMessage(vxMessageType type, const std::string& text) {
  std::fprintf(stderr, "[vxapi] %s: %s\n", level_name(type), text.c_str());
}
