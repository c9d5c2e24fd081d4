/*
 * Gives the database's debug form of an operating-system error by forwarding it to
 * diag::os_error_debug.
 */
#include "tessary/src/db/io_error_debug.h"

#include <diag/os_error.h>

namespace tessary::db {

std::string io_error_debug(const std::error_code& error) { return diag::os_error_debug(error); }

}  // namespace tessary::db
