#pragma once
// An I/O failure as pictory reports it: a kind and, where one exists, a text.
// Plain value; any thread.

#include <string>
#include <system_error>

#include "diag/os_error.h"

namespace pictory {

using IoErrorKind = diag::IoErrorKind;

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;  // empty when the error carries no text
  int os_code = 0;      // the errno value for operating-system errors, else 0

  static IoError from_errno(int code);
  static IoError from_error_code(const std::error_code& code);
};

// The platform's debug form: `Os { code: 2, kind: NotFound, message: "…" }`
// for an operating-system error, `Custom { kind: UnexpectedEof, error:
// "early eof" }` for one raised with a text, `Kind(UnexpectedEof)` without.
std::string debug_string(const IoError& error);

}  // namespace pictory
