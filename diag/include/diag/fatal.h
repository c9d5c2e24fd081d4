// Ending the process at once, from any thread. Used where going on would be
// wrong (a clock before 1970, no random bytes, a broken invariant) and by the
// entry points once they know their exit status.
//
// Neither function runs static destructors or atexit handlers: other threads
// may still be using the objects those would destroy. Standard output and
// standard error are flushed first, so nothing written before is lost.
#pragma once

#include <string_view>

namespace diag {

// The status of a process that ended on a fault rather than by its own choice.
inline constexpr int FAULT_STATUS = 101;

// Writes `message` and a line feed to standard error (after the critical
// priority when standard error is the journal), then ends the process with
// status 101.
[[noreturn]] void fatal(std::string_view message);

// Flushes standard output and standard error, then ends the process with
// `status`.
[[noreturn]] void end_process(int status);

}  // namespace diag
