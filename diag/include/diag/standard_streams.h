// Descriptors 0, 1 and 2 that a launcher left closed. Whatever the process
// opens next would take their numbers, so a log meant for standard error would
// land in a pipe, a client's socket or a database file.
//
// Called first thing in main, before any other file is opened, on the main
// thread; any program of the project may call it.
#pragma once

#include <expected>
#include <system_error>

namespace diag {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed; those
// that are open stay as they are. Fails only when /dev/null cannot be opened.
std::expected<void, std::error_code> fill_closed_standard_streams();

}  // namespace diag
