#include "audio.h"

#include <optional>
#include <string>

#include "text/utf8.h"

namespace pictory {
namespace {

// The final file name of a path, ignoring trailing separators and "."
// components; none for a root or a path ending in "..".
std::optional<std::string_view> file_name(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path == ".") return std::nullopt;
    if (path.ends_with("/.")) {
      path.remove_suffix(1);
      continue;
    }
    break;
  }
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string_view> extension(std::string_view path) {
  const auto name = file_name(path);
  if (!name) return std::nullopt;
  const auto dot = name->rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

}  // namespace

bool is_audio_file(std::string_view path) {
  const auto ext = extension(path);
  if (!ext) return false;
  // An extension that is not text at all names no known kind of file.
  if (!text::is_valid_utf8(*ext)) return false;
  std::string lowered(*ext);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto audio : AUDIO_EXTENSIONS)
    if (std::string_view(lowered).ends_with(audio)) return true;
  return false;
}

}  // namespace pictory
