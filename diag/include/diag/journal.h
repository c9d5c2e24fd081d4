// Priorities of lines on standard error as the journal reads them. systemd
// names the stream it gives a service in JOURNAL_STREAM ("<device>:<inode>",
// decimal); the journal takes a syslog priority "<N>" off the front of each
// line of that stream and files a line without one as info. Children inherit
// both the stream and the variable, so the renderer and its library prefix
// their own lines the same way.
//
// Pure but for reading the environment and standard error's status; any
// thread, any program of the project and the rendering library may call them.
#pragma once

#include <string_view>

namespace diag {

// The syslog priorities the programs use.
enum class Priority { Critical = 2, Error = 3, Warning = 4, Info = 6, Debug = 7 };

// Whether `fd` is the journal's stream named by JOURNAL_STREAM's value
// `journal_stream`, given null when the variable is unset.
bool stream_is_journal(const char* journal_stream, int fd);

// "<3>" for Error and so on. Null-terminated.
std::string_view journal_prefix(Priority priority);

// journal_prefix(priority) when standard error is the journal, else empty:
// for lines written to standard error without a logger. Null-terminated.
std::string_view standard_error_prefix(Priority priority);

}  // namespace diag
