/*
 * Forms the socket file name "<base>_<user>.sock" from the effective user's login name, and
 * renders paths as quoted, escaped text for messages. pipe_name takes the user from
 * current_user_name, which looks up the password entry with getpwuid_r; user_name_or_unknown turns
 * a missing or non-UTF-8 name into "unknown".
 */
#include "plexa/pipe_name.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include <fmt/format.h>

#include "text/utf8.h"

namespace plexa {

std::string current_user_name() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it suggests no size, so the lookup then starts with 1024 bytes.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  // The buffer may be too small for unusual entries; grow it a few times.
  for (int attempt = 0; attempt < 6; ++attempt) {
    const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // Any result but ERANGE ends the loop, a failure too, which leaves found null. From 1024 bytes
    // the sizes tried are 1024 up to 32768; six ERANGE results also leave found null, giving
    // "unknown".
    if (rc != ERANGE) break;
    buffer.resize(buffer.size() * 2);
  }
  return user_name_or_unknown(found == nullptr ? nullptr : found->pw_name);
}

std::string user_name_or_unknown(const char* login_name) {
  if (login_name == nullptr) return "unknown";
  std::string name = login_name;
  // An empty login name is a name like any other: it gives "qk_tq_.sock".
  if (!text::is_valid_utf8(name)) return "unknown";
  return name;
}

std::expected<std::string, std::error_code> pipe_name_for(std::string_view base, std::string_view user) {
  std::string name;
  // The 6 extra bytes hold "_" and ".sock".
  name.reserve(base.size() + user.size() + 6);
  name.append(base).append("_").append(user).append(".sock");
  // A NUL byte in either part would cut the path short in C calls, so it is refused with
  // invalid_argument.
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  return name;
}

std::expected<std::string, std::error_code> pipe_name(std::string_view base) {
  return pipe_name_for(base, current_user_name());
}

std::string pipe_debug_name(std::string_view path) {
  std::string text = "\"";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text.push_back('\\');
      text.push_back(c);
    } else if (c == '\n') {
      text.append("\\n");
    } else if (c == '\t') {
      text.append("\\t");
    } else if (c == '\r') {
      text.append("\\r");
    } else if (byte < 0x20 || byte == 0x7f) {
      text.append(fmt::format("\\u{{{:x}}}", byte));
    } else {
      text.push_back(c);
    }
  }
  text.push_back('"');
  return text;
}

}  // namespace plexa
