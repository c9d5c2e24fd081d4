/*
 * Turns errno values and std::error_code into IoError, and picks the debug text each one shows.
 */
#include "pictory/common/io_error.h"

#include <cstring>

namespace pictory {

IoError IoError::from_errno(int code) { return IoError{diag::io_error_kind(code), std::strerror(code), code}; }

IoError IoError::from_error_code(const std::error_code& code) {
  if (diag::holds_errno(code)) return from_errno(code.value());
  // A code outside errno keeps os_code 0, so debug_string falls back to its message under kind
  // Other.
  return IoError{IoErrorKind::Other, code.message(), 0};
}

std::string debug_string(const IoError& error) {
  if (error.os_code != 0) return diag::os_error_debug(error.os_code);
  if (!error.message.empty()) return diag::custom_error_debug(error.kind, error.message);
  return diag::kind_error_debug(error.kind);
}

}  // namespace pictory
