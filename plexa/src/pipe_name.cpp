/*
 * Builds the local socket name from a base and the effective user's login name, and gives its
 * quoted debug form. current_user_name falls back to "unknown" when the password entry cannot be
 * read or the name is empty or not UTF-8, so the user part is never empty; pipe_name_for rejects
 * any result that holds a NUL.
 */
#include "plexa/src/pipe_name.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include <text/utf8.h>

namespace plexa {

std::string current_user_name() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the size is indeterminate, and 1024 bytes are used then.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  // The buffer may be too small for unusual entries; grow it a few times.
  for (int attempt = 0; attempt < 6; ++attempt) {
    const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // Only ERANGE retries; success or any other error ends the loop and found decides. From 1024
    // bytes the six tries use 1024, 2048 and so on up to 32768.
    if (rc != ERANGE) break;
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_name == nullptr) return "unknown";
  std::string name = found->pw_name;
  if (name.empty() || !text::is_valid_utf8(name)) return "unknown";
  return name;
}

std::expected<std::string, std::error_code> pipe_name_for(std::string_view base, std::string_view user) {
  std::string name;
  // The 6 covers "_" plus ".sock".
  name.reserve(base.size() + user.size() + 6);
  name.append(base).append("_").append(user).append(".sock");
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  return name;
}

std::expected<std::string, std::error_code> pipe_name(std::string_view base) {
  return pipe_name_for(base, current_user_name());
}

std::string pipe_debug_name(std::string_view name) {
  std::string text = "\"@";
  text.append(name).append("\"");
  return text;
}

}  // namespace plexa
