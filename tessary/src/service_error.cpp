#include "tessary/src/service_error.h"

#include <cerrno>
#include <string_view>

#include <fmt/format.h>

namespace tessary {
namespace {

std::string_view kind_name(int code) {
  switch (code) {
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case ECONNABORTED: return "ConnectionAborted";
    case EPIPE: return "BrokenPipe";
    case EPERM:
    case EACCES: return "PermissionDenied";
    case ENOENT: return "NotFound";
    case ENOTDIR: return "NotADirectory";
    case EINVAL: return "InvalidInput";
    case EINTR: return "Interrupted";
    case ENOMEM: return "OutOfMemory";
    case ENAMETOOLONG: return "InvalidFilename";
    case EMFILE:
    case ENFILE: return "Uncategorized";
    default: return "Uncategorized";
  }
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string io_error_debug(const std::error_code& error) {
  return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", error.value(), kind_name(error.value()),
                     quoted(error.message()));
}

std::string io_error_debug(const std::error_code& error, std::string_view detail) {
  if (detail.empty()) return io_error_debug(error);
  return fmt::format("Custom {{ kind: {}, error: {} }}", kind_name(error.value()), quoted(detail));
}

std::string debug_string(const ServiceError& error) {
  switch (error.kind) {
    case ServiceErrorKind::Pipe:
      return fmt::format("Pipe(IOError({}))", io_error_debug(error.io, error.io_detail));
    case ServiceErrorKind::Mailbox:
      return fmt::format("Mailbox({})", quoted(actor::to_string(error.mailbox)));
    case ServiceErrorKind::IO:
      return fmt::format("IO({})", io_error_debug(error.io));
    case ServiceErrorKind::Logger:
      return fmt::format("Logger({})", quoted(log::to_string(error.logger)));
  }
  return {};
}

}  // namespace tessary
