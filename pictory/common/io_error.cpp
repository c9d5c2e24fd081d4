/*
 * Builds IoError values from error codes and derives their kind and debug text by visiting
 * whichever of the three forms is held.
 */
#include "io_error.h"

namespace pictory {

// A code carrying an errno becomes Os. Any other code keeps its message as a Custom error of kind
// Other, or becomes a Simple Other when the message is empty.
IoError IoError::from_error_code(const std::error_code& code) {
  if (diag::holds_errno(code)) return from_errno(code.value());
  std::string message = code.message();
  if (message.empty()) return simple(IoErrorKind::Other);
  return custom(IoErrorKind::Other, std::move(message));
}

IoErrorKind IoError::kind() const {
  struct Kind {
    IoErrorKind operator()(const Os& e) const { return diag::io_error_kind(e.code); }
    IoErrorKind operator()(const Custom& e) const { return e.kind; }
    IoErrorKind operator()(const Simple& e) const { return e.kind; }
  };
  return std::visit(Kind{}, value);
}

std::string debug_string(const IoError& error) {
  struct Debug {
    std::string operator()(const IoError::Os& e) const { return diag::os_error_debug(e.code); }
    std::string operator()(const IoError::Custom& e) const { return diag::custom_error_debug(e.kind, e.message); }
    std::string operator()(const IoError::Simple& e) const { return diag::kind_error_debug(e.kind); }
  };
  return std::visit(Debug{}, error.value);
}

}  // namespace pictory
