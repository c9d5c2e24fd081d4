// The name of the service's local socket: base, "_", the login name of the
// user running the process, ".sock" (for example "qk_tq_alice.sock"). It names
// a socket in the abstract namespace; logs show it as "@qk_tq_alice.sock".
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace plexa {

// The login name of the effective uid, or "unknown" when it cannot be had or
// is not valid UTF-8.
std::string current_user_name();

// Forms the name from a base and a user name; a NUL anywhere in the result
// fails with an invalid-argument error (the name could not be bound as given).
std::expected<std::string, std::error_code> pipe_name_for(std::string_view base, std::string_view user);

// pipe_name_for(base, current_user_name()).
std::expected<std::string, std::error_code> pipe_name(std::string_view base);

// The debug form used in log lines: the name behind '@', in double quotes.
std::string pipe_debug_name(std::string_view name);

}  // namespace plexa
