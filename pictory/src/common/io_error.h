#pragma once
// An I/O failure as pictory reports it: a kind and, where one exists, a text.
// Plain value; any thread.

#include <string>
#include <system_error>

namespace pictory {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  WriteZero,
  BrokenPipe,
  Interrupted,
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;  // empty when the error carries no text
  int os_code = 0;      // the errno value for operating-system errors, else 0

  static IoError from_errno(int code);
  static IoError from_error_code(const std::error_code& code);
};

std::string to_string(IoErrorKind kind);

// "IoError { kind: NotFound, code: 2, message: \"No such file or directory\" }",
// or "IoError { kind: UnexpectedEof }" for an error without text.
std::string debug_string(const IoError& error);

// Writes `text` as a double-quoted debug text: backslashes and double quotes
// are escaped, control characters written as escapes.
std::string debug_quoted(std::string_view text);

}  // namespace pictory
