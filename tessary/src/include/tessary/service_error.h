// ServiceError: how start-up or serving of the service ends when it fails.
// Its debug form is what main prints after "Error: " before exiting with 1.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "actor/mailbox_error.h"

#include "tessary/log/log.h"

namespace tessary {

enum class ServiceErrorKind {
  Pipe,     // the pipe name cannot be formed
  Mailbox,  // WaitForStop could not be delivered or its reply was lost
  IO,       // the listener cannot be created, or SIGINT cannot be caught
  Logger,   // a logger was already installed
};

struct ServiceError {
  ServiceErrorKind kind = ServiceErrorKind::IO;
  std::error_code io;                                            // Pipe, IO
  actor::MailboxError mailbox = actor::MailboxError::Closed;     // Mailbox
  log::LoggerError logger = log::LoggerError::AlreadyInstalled;  // Logger
  // Pipe: a text of our own naming the runtime folder or path and what is
  // wrong with it, where the operating system's error alone would not say.
  std::string io_detail;

  static ServiceError pipe(std::error_code error) { return {ServiceErrorKind::Pipe, error, {}, {}, {}}; }
  static ServiceError pipe(std::error_code error, std::string detail) {
    return {ServiceErrorKind::Pipe, error, {}, {}, std::move(detail)};
  }
  static ServiceError io_error(std::error_code error) { return {ServiceErrorKind::IO, error, {}, {}, {}}; }
  static ServiceError mailbox_error(actor::MailboxError error) {
    return {ServiceErrorKind::Mailbox, {}, error, {}, {}};
  }
  static ServiceError logger_error(log::LoggerError error) { return {ServiceErrorKind::Logger, {}, {}, error, {}}; }
};

// `Os { code: 98, kind: AddrInUse, message: "Address already in use" }`, or
// with a text of our own `Custom { kind: PermissionDenied, error: "..." }`.
std::string io_error_debug(const std::error_code& error, std::string_view detail);

// The variant's name and the debug form of what it carries, e.g.
// `IO(Os { code: 98, kind: AddrInUse, message: "Address already in use" })` or
// `Pipe(IOError(Os { ... }))`.
std::string debug_string(const ServiceError& error);

}  // namespace tessary
