/*
 * Maps errno values to IoErrorKind, names each kind, and builds the three debug forms of an I/O
 * error: Os with code, kind and system message, Custom with a kind and a quoted text, and Kind
 * with the kind alone. os_error_debug for an error code first asks holds_errno whether the value
 * is an errno value, and only then treats it as one. Any other category falls back to a Custom
 * form of kind Other with the category's message. Quoted text goes through append_debug_quoted, so
 * quotes and line feeds come out escaped.
 */
#include "diag/os_error.h"

#include <cerrno>

#include "diag/debug_text.h"

namespace diag {

// Several errno values may share a kind, but each value has at most one. Values without a case,
// such as EMFILE or 0, become Uncategorized.
IoErrorKind io_error_kind(int error_number) {
  switch (error_number) {
    case E2BIG: return IoErrorKind::ArgumentListTooLong;
    case EADDRINUSE: return IoErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return IoErrorKind::AddrNotAvailable;
    case EBUSY: return IoErrorKind::ResourceBusy;
    case ECONNABORTED: return IoErrorKind::ConnectionAborted;
    case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case EDEADLK: return IoErrorKind::Deadlock;
    case EDQUOT: return IoErrorKind::FilesystemQuotaExceeded;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EFBIG: return IoErrorKind::FileTooLarge;
    case EHOSTUNREACH: return IoErrorKind::HostUnreachable;
    case EINTR: return IoErrorKind::Interrupted;
    case EINVAL: return IoErrorKind::InvalidInput;
    case EISDIR: return IoErrorKind::IsADirectory;
    case ELOOP: return IoErrorKind::FilesystemLoop;
    case ENOENT: return IoErrorKind::NotFound;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    case ENOSPC: return IoErrorKind::StorageFull;
    case ENOSYS: return IoErrorKind::Unsupported;
    case EMLINK: return IoErrorKind::TooManyLinks;
    case ENAMETOOLONG: return IoErrorKind::InvalidFilename;
    case ENETDOWN: return IoErrorKind::NetworkDown;
    case ENETUNREACH: return IoErrorKind::NetworkUnreachable;
    case ENOTCONN: return IoErrorKind::NotConnected;
    case ENOTDIR: return IoErrorKind::NotADirectory;
    case ENOTEMPTY: return IoErrorKind::DirectoryNotEmpty;
    case EPIPE: return IoErrorKind::BrokenPipe;
    case EROFS: return IoErrorKind::ReadOnlyFilesystem;
    case ESPIPE: return IoErrorKind::NotSeekable;
    case ESTALE: return IoErrorKind::StaleNetworkFileHandle;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case ETXTBSY: return IoErrorKind::ExecutableFileBusy;
    case EXDEV: return IoErrorKind::CrossesDevices;
    // A missing permission and a refused operation both show as PermissionDenied; the code in the
    // Os form still tells them apart (13 against 1).
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    // EWOULDBLOCK is EAGAIN on Linux.
    case EAGAIN: return IoErrorKind::WouldBlock;
    default: return IoErrorKind::Uncategorized;
  }
}

// Each name is its enumerator's spelling. A kind added to the enum without a line here falls past
// the switch and prints as Uncategorized.
std::string_view to_string(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::ConnectionRefused: return "ConnectionRefused";
    case IoErrorKind::ConnectionReset: return "ConnectionReset";
    case IoErrorKind::HostUnreachable: return "HostUnreachable";
    case IoErrorKind::NetworkUnreachable: return "NetworkUnreachable";
    case IoErrorKind::ConnectionAborted: return "ConnectionAborted";
    case IoErrorKind::NotConnected: return "NotConnected";
    case IoErrorKind::AddrInUse: return "AddrInUse";
    case IoErrorKind::AddrNotAvailable: return "AddrNotAvailable";
    case IoErrorKind::NetworkDown: return "NetworkDown";
    case IoErrorKind::BrokenPipe: return "BrokenPipe";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::NotADirectory: return "NotADirectory";
    case IoErrorKind::IsADirectory: return "IsADirectory";
    case IoErrorKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoErrorKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
    case IoErrorKind::FilesystemLoop: return "FilesystemLoop";
    case IoErrorKind::StaleNetworkFileHandle: return "StaleNetworkFileHandle";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::TimedOut: return "TimedOut";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::StorageFull: return "StorageFull";
    case IoErrorKind::NotSeekable: return "NotSeekable";
    case IoErrorKind::FilesystemQuotaExceeded: return "FilesystemQuotaExceeded";
    case IoErrorKind::FileTooLarge: return "FileTooLarge";
    case IoErrorKind::ResourceBusy: return "ResourceBusy";
    case IoErrorKind::ExecutableFileBusy: return "ExecutableFileBusy";
    case IoErrorKind::Deadlock: return "Deadlock";
    case IoErrorKind::CrossesDevices: return "CrossesDevices";
    case IoErrorKind::TooManyLinks: return "TooManyLinks";
    case IoErrorKind::InvalidFilename: return "InvalidFilename";
    case IoErrorKind::ArgumentListTooLong: return "ArgumentListTooLong";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::Other: return "Other";
    case IoErrorKind::Uncategorized: return "Uncategorized";
  }
  return "Uncategorized";
}

// Categories compare by identity, so only the standard library's two category objects match that
// way; a category from elsewhere counts only through the name check.
bool holds_errno(const std::error_code& error) {
  const auto& category = error.category();
  // Asio reports operating-system errors in a category of its own whose
  // values are errno values too; the library is not linked here, so it is
  // known by its name.
  return category == std::system_category() || category == std::generic_category() ||
         std::string_view(category.name()) == "asio.system";
}

std::string os_error_debug(int error_number) {
  // For EACCES this starts "Os { code: 13, kind: PermissionDenied, message: ", then comes the
  // quoted system text and " }".
  std::string out = "Os { code: " + std::to_string(error_number) + ", kind: ";
  out += to_string(io_error_kind(error_number));
  out += ", message: ";
  // The system category's message is the C library's text for the number, so an unknown value such
  // as 4242 reads "Unknown error 4242" rather than failing.
  append_debug_quoted(out, std::system_category().message(error_number));
  out += " }";
  return out;
}

std::string os_error_debug(const std::error_code& error) {
  // An Asio error passes here too, and its value is read as an errno value. A library's own
  // category, such as the future errors, keeps its own message under kind Other.
  if (holds_errno(error)) return os_error_debug(error.value());
  return custom_error_debug(IoErrorKind::Other, error.message());
}

std::string custom_error_debug(IoErrorKind kind, std::string_view text) {
  std::string out = "Custom { kind: ";
  out += to_string(kind);
  out += ", error: ";
  append_debug_quoted(out, text);
  out += " }";
  return out;
}

// No text and no quotes: UnexpectedEof gives "Kind(UnexpectedEof)".
std::string kind_error_debug(IoErrorKind kind) {
  std::string out = "Kind(";
  out += to_string(kind);
  out += ')';
  return out;
}

}  // namespace diag
