#include "plexa/src/pipe_name.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace plexa {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t code_point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      code_point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      code_point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      code_point = lead & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not text.
    static constexpr char32_t MIN_FOR_LENGTH[] = {0, 0x80, 0x800, 0x10000};
    if (code_point < MIN_FOR_LENGTH[extra] || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string current_user_name() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  // The buffer may be too small for unusual entries; grow it a few times.
  for (int attempt = 0; attempt < 6; ++attempt) {
    const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != ERANGE) break;
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_name == nullptr) return "unknown";
  std::string name = found->pw_name;
  if (name.empty() || !is_valid_utf8(name)) return "unknown";
  return name;
}

std::expected<std::string, std::error_code> pipe_name_for(std::string_view base, std::string_view user) {
  std::string name;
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
