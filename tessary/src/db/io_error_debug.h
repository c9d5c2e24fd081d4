#pragma once
// The debug form of an operating-system error as the database's texts show it:
// `Os { code: 13, kind: PermissionDenied, message: "Permission denied" }`.
// Kept for the gateway's include; new code calls diag::os_error_debug.

#include <string>
#include <system_error>

namespace tessary::db {

std::string io_error_debug(const std::error_code& error);

}  // namespace tessary::db
