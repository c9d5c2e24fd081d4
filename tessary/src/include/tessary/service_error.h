// ServiceError: how start-up or serving of the service ends when it fails.
// Its debug form is what main prints after "Error: " before exiting with 1.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "actor/mailbox_error.h"

#include "tessary/log/log.h"

namespace tessary {

struct ServiceError {
  // The pipe name cannot be formed. `detail`: a text of our own naming the
  // runtime folder or path and what is wrong with it, where the operating
  // system's error alone would not say.
  struct Pipe {
    std::error_code error;
    std::string detail;
    bool operator==(const Pipe&) const = default;
  };
  // WaitForStop could not be delivered or its reply was lost.
  struct Mailbox {
    actor::MailboxError error = actor::MailboxError::Closed;
    bool operator==(const Mailbox&) const = default;
  };
  // The listener cannot be created, or SIGINT cannot be caught.
  struct Io {
    std::error_code error;
    bool operator==(const Io&) const = default;
  };
  // A logger was already installed.
  struct Logger {
    log::LoggerError error = log::LoggerError::AlreadyInstalled;
    bool operator==(const Logger&) const = default;
  };

  std::variant<Pipe, Mailbox, Io, Logger> value;

  static ServiceError pipe(std::error_code error, std::string detail = {}) { return {Pipe{error, std::move(detail)}}; }
  static ServiceError io_error(std::error_code error) { return {Io{error}}; }
  static ServiceError mailbox_error(actor::MailboxError error) { return {Mailbox{error}}; }
  static ServiceError logger_error(log::LoggerError error) { return {Logger{error}}; }

  bool operator==(const ServiceError&) const = default;
};

// `Os { code: 98, kind: AddrInUse, message: "Address already in use" }`, or
// with a text of our own `Custom { kind: PermissionDenied, error: "..." }`.
std::string io_error_debug(const std::error_code& error, std::string_view detail);

// The variant's name and the debug form of what it carries, e.g.
// `IO(Os { code: 98, kind: AddrInUse, message: "Address already in use" })` or
// `Pipe(IOError(Os { ... }))`.
std::string debug_string(const ServiceError& error);

}  // namespace tessary
