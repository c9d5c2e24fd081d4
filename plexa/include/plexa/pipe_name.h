// The name of the service's local socket: base, "_", the login name of the
// user running the process, ".sock" (for example "qk_tq_alice.sock"). The
// socket is a file of that name in the user's private runtime folder (see
// runtime_folder.h); logs show its path in double quotes.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace plexa {

// The login name of the effective uid, kept as the system gives it (an empty
// name stays empty), or "unknown" when it cannot be had or is not valid UTF-8.
std::string current_user_name();

// The user part made of a login name as the system gave it (null when it gave
// none); the rule of current_user_name().
std::string user_name_or_unknown(const char* login_name);

// Forms the name from a base and a user name; a NUL anywhere in the result
// fails with an invalid-argument error (the name could not be bound as given).
std::expected<std::string, std::error_code> pipe_name_for(std::string_view base, std::string_view user);

// pipe_name_for(base, current_user_name()).
std::expected<std::string, std::error_code> pipe_name(std::string_view base);

// The debug form used in log lines: the path in double quotes, with quotes,
// backslashes and control characters escaped.
std::string pipe_debug_name(std::string_view path);

}  // namespace plexa
