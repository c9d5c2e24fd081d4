#pragma once
// An I/O failure as pictory reports it: an operating-system error, or a kind
// with or without a text of its own.
// Plain value; any thread.

#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "diag/os_error.h"

namespace pictory {

using IoErrorKind = diag::IoErrorKind;

struct IoError {
  // An operating-system error: its errno value, from which its kind and text follow.
  struct Os {
    int code;
    bool operator==(const Os&) const = default;
  };
  // An error raised with a text of its own.
  struct Custom {
    IoErrorKind kind;
    std::string message;
    bool operator==(const Custom&) const = default;
  };
  // An error that is its kind alone.
  struct Simple {
    IoErrorKind kind;
    bool operator==(const Simple&) const = default;
  };

  std::variant<Os, Custom, Simple> value;

  static IoError from_errno(int code) { return {Os{code}}; }
  static IoError from_error_code(const std::error_code& code);
  static IoError custom(IoErrorKind kind, std::string message) { return {Custom{kind, std::move(message)}}; }
  static IoError simple(IoErrorKind kind) { return {Simple{kind}}; }

  IoErrorKind kind() const;

  bool operator==(const IoError&) const = default;
};

// The platform's debug form: `Os { code: 2, kind: NotFound, message: "…" }`
// for an operating-system error, `Custom { kind: UnexpectedEof, error:
// "early eof" }` for one raised with a text, `Kind(UnexpectedEof)` without.
std::string debug_string(const IoError& error);

}  // namespace pictory
