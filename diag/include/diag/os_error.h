// Operating-system errors in the debug form every error text shows them:
// `Os { code: 13, kind: PermissionDenied, message: "Permission denied" }`.
// One table maps errno values to kinds for the whole code base. Pure
// functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace diag {

// The kinds of I/O failure. Those that an errno value can map to come from
// `io_error_kind`; InvalidData, UnexpectedEof, WriteZero and Other are for
// failures a program finds itself (a short read, a refused packet).
enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  FilesystemQuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
  Uncategorized,
};

// The kind of an errno value; Uncategorized for values without one.
IoErrorKind io_error_kind(int error_number);

// The kind's name as the debug form writes it, e.g. "PermissionDenied".
std::string_view to_string(IoErrorKind kind);

// `Os { code: 2, kind: NotFound, message: "No such file or directory" }`,
// the message being the system's text for the errno value.
std::string os_error_debug(int error_number);

// Whether `error` carries an errno value: the system and generic categories,
// and Asio's system category.
bool holds_errno(const std::error_code& error);

// The same for an error code of the system or generic category; an error of
// another category (a library's own) reads
// `Custom { kind: Other, error: "<its message>" }`.
std::string os_error_debug(const std::error_code& error);

// An error a program raised itself with a text:
// `Custom { kind: UnexpectedEof, error: "early eof" }`.
std::string custom_error_debug(IoErrorKind kind, std::string_view text);

// An error that is only a kind: `Kind(UnexpectedEof)`.
std::string kind_error_debug(IoErrorKind kind);

}  // namespace diag
