#include "tessary/src/db/io_error_debug.h"

#include <cerrno>
#include <fmt/format.h>
#include <string_view>

#include "tessary/src/db/error.h"

namespace tessary::db {

namespace {

std::string_view kind_name(int code) {
  switch (code) {
    case EPERM:
    case EACCES: return "PermissionDenied";
    case ENOENT: return "NotFound";
    case EEXIST: return "AlreadyExists";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOSPC: return "StorageFull";
    case EROFS: return "ReadOnlyFilesystem";
    case ENAMETOOLONG: return "InvalidFilename";
    case ELOOP: return "FilesystemLoop";
    case EINTR: return "Interrupted";
    case ENOMEM: return "OutOfMemory";
    case EINVAL: return "InvalidInput";
    default: return "Uncategorized";
  }
}

}  // namespace

std::string io_error_debug(const std::error_code& error) {
  return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", error.value(),
                     kind_name(error.value()), debug_quoted(error.message()));
}

}  // namespace tessary::db
