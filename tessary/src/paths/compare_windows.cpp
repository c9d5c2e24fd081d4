#include "compare_windows.h"

#include <vector>

namespace tessary::paths {
namespace {

// The kind takes part in equality, so a verbatim disk never matches a plain disk with the same
// letter.
enum class PrefixKind { None, Verbatim, VerbatimUnc, VerbatimDisk, DeviceNamespace, Unc, Disk };

struct WindowsPath {
  PrefixKind kind = PrefixKind::None;
  std::string_view first;   // server, device or verbatim name
  std::string_view second;  // share
  char drive = 0;           // upper case
  bool root = false;
  bool leading_current_dir = false;
  std::vector<std::string_view> components;
  // Defaulted equality compares every field, the views byte for byte: server and share names are
  // case-sensitive, while drives, stored upper case, are not.
  friend bool operator==(const WindowsPath&, const WindowsPath&) = default;
};

// In verbatim paths only the backslash separates; "/" is then an ordinary character.
bool is_separator(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Splits off the text up to the next separator; `rest` keeps what follows
// the separator.
std::string_view take_component(std::string_view& rest, bool verbatim) {
  std::size_t end = 0;
  while (end < rest.size() && !is_separator(rest[end], verbatim)) ++end;
  const std::string_view component = rest.substr(0, end);
  // With no separator left, the whole rest is the component and rest becomes empty.
  rest = end < rest.size() ? rest.substr(end + 1) : std::string_view{};
  return component;
}

// Parses the prefix; returns the text after it.
std::string_view parse_prefix(std::string_view path, WindowsPath& parsed) {
  const auto sep = [&](std::size_t i) { return i < path.size() && is_separator(path[i], false); };
  // Two leading separators of either kind open a verbatim, device or UNC prefix.
  if (sep(0) && sep(1)) {
    // A verbatim prefix must be written with backslashes only.
    if (path.size() >= 4 && path.substr(0, 4) == "\\\\?\\") {
      std::string_view rest = path.substr(4);
      if (rest.starts_with("UNC\\")) {
        rest.remove_prefix(4);
        parsed.kind = PrefixKind::VerbatimUnc;
        parsed.first = take_component(rest, true);
        parsed.second = take_component(rest, true);
        // 8 is the length of \\?\UNC\; the share and its separator count only when a share is
        // present. Example: \\?\UNC\srv\sh\a gives 8+3+1+2 = 14, leaving \a.
        const std::size_t length = 8 + parsed.first.size() + (parsed.second.empty() ? 0 : 1 + parsed.second.size());
        return path.substr(std::min(length, path.size()));
      }
      // The colon must be followed by the end or a backslash, so \\?\C:x falls through to a plain
      // verbatim name.
      if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':' && (rest.size() == 2 || rest[2] == '\\')) {
        parsed.kind = PrefixKind::VerbatimDisk;
        parsed.drive = ascii_upper(rest[0]);
        // The returned text keeps the backslash after the colon, so the path counts as rooted.
        return rest.substr(2);
      }
      parsed.kind = PrefixKind::Verbatim;
      parsed.first = take_component(rest, true);
      return path.substr(4 + parsed.first.size());
    }
    if (path.size() >= 4 && path[2] == '.' && sep(3)) {
      std::string_view rest = path.substr(4);
      parsed.kind = PrefixKind::DeviceNamespace;
      parsed.first = take_component(rest, false);
      return path.substr(4 + parsed.first.size());
    }
    std::string_view rest = path.substr(2);
    const std::string_view server = take_component(rest, false);
    const std::string_view share = take_component(rest, false);
    // Without both a server and a share there is no UNC prefix, and the whole text is parsed as a
    // rooted path: \\server yields root and the single component server.
    if (!server.empty() && !share.empty()) {
      parsed.kind = PrefixKind::Unc;
      parsed.first = server;
      parsed.second = share;
      return path.substr(2 + server.size() + 1 + share.size());
    }
    return path;
  }
  // A drive letter with no following separator is drive-relative; root then stays false, so
  // C:Media differs from C:\Media.
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
    parsed.kind = PrefixKind::Disk;
    parsed.drive = ascii_upper(path[0]);
    return path.substr(2);
  }
  return path;
}

WindowsPath parse_windows_path(std::string_view path) {
  WindowsPath parsed;
  std::string_view rest = parse_prefix(path, parsed);
  const bool verbatim = parsed.kind == PrefixKind::Verbatim || parsed.kind == PrefixKind::VerbatimUnc ||
                        parsed.kind == PrefixKind::VerbatimDisk;
  // Example: after the C: of C:\Media the rest starts with a backslash, so root is true.
  const bool physical_root = !rest.empty() && is_separator(rest.front(), verbatim);
  // A share or device names a root of its own, with or without a separator.
  parsed.root = physical_root || parsed.kind == PrefixKind::Unc || parsed.kind == PrefixKind::DeviceNamespace;
  // "." at the start of a relative path stays: ".\a" is relative to the
  // current folder, not a path of its own.
  if (!parsed.root && !verbatim && rest.size() >= 1 && rest[0] == '.' &&
      (rest.size() == 1 || is_separator(rest[1], false))) {
    parsed.leading_current_dir = true;
  }
  while (!rest.empty()) {
    // In verbatim paths "/" stays inside a component: \\?\C:\Media/a.mp4 yields the single
    // component Media/a.mp4.
    const std::string_view component = take_component(rest, verbatim);
    if (component.empty()) continue;
    // Behind a verbatim prefix "." is kept as a component of its own.
    if (component == "." && !verbatim) continue;
    parsed.components.push_back(component);
  }
  return parsed;
}

}  // namespace

bool same_windows_path(std::string_view a, std::string_view b) {
  // Byte-identical text needs no parsing.
  if (a == b) return true;
  return parse_windows_path(a) == parse_windows_path(b);
}

}  // namespace tessary::paths
