#include "simplify_windows.h"

#include <array>
#include <cstddef>

namespace tessary::paths {
namespace {

constexpr std::u16string_view VERBATIM_PREFIX = u"\\\\?\\";
constexpr std::size_t MAX_NAME_UNITS = 255;
constexpr std::size_t MAX_PATH_UNITS = 260;

// DOS device names that Windows resolves in every folder, whatever the
// extension: a file of that name is only reachable through the prefix.
constexpr std::array<std::u16string_view, 22> RESERVED_NAMES = {
    u"AUX",  u"NUL",  u"PRN",  u"CON",  u"COM1", u"COM2", u"COM3", u"COM4", u"COM5", u"COM6", u"COM7",
    u"COM8", u"COM9", u"LPT1", u"LPT2", u"LPT3", u"LPT4", u"LPT5", u"LPT6", u"LPT7", u"LPT8", u"LPT9"};

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool is_valid_utf16(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_high_surrogate(text[i])) {
      if (i + 1 == text.size() || !is_low_surrogate(text[i + 1])) return false;
      ++i;
    } else if (is_low_surrogate(text[i])) {
      return false;
    }
  }
  return true;
}

bool is_ascii_letter(char16_t unit) { return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z'); }

char16_t ascii_upper(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

bool equals_ignoring_ascii_case(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

bool is_forbidden_character(char16_t unit) {
  if (unit < 32) return true;
  switch (unit) {
    case u'"':
    case u'*':
    case u'/':
    case u':':
    case u'<':
    case u'>':
    case u'?':
    case u'\\':
    case u'|': return true;
    default: return false;
  }
}

bool is_reserved_stem(std::u16string_view name) {
  // The stem drops the last extension, unless the only full stop leads the
  // name (".mp4" is a stem of its own).
  std::u16string_view stem = name;
  const std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string_view::npos && dot > 0) stem = name.substr(0, dot);
  // Windows ignores trailing full stops and spaces: "nul..txt" is NUL.
  while (!stem.empty() && (stem.back() == u'.' || stem.back() == u' ')) stem.remove_suffix(1);
  if (stem.size() > 4) return false;
  for (const std::u16string_view reserved : RESERVED_NAMES) {
    if (equals_ignoring_ascii_case(stem, reserved)) return true;
  }
  return false;
}

// Whether a name means the same with and without the prefix; the order of the
// checks follows the cheapest rejection first.
bool is_plain_name(std::u16string_view name) {
  if (name.size() > MAX_NAME_UNITS) return false;
  if (!is_valid_utf16(name)) return false;
  if (name.empty()) return false;
  for (const char16_t unit : name) {
    if (is_forbidden_character(unit)) return false;
  }
  if (name.back() == u' ' || name.back() == u'.') return false;
  return !is_reserved_stem(name);
}

}  // namespace

bool is_simplifiable_windows_path(std::u16string_view path) {
  // Only "\\?\X:" followed by the end or a separator is a verbatim disk; in
  // verbatim paths "/" is an ordinary character.
  if (!path.starts_with(VERBATIM_PREFIX)) return false;
  std::u16string_view rest = path.substr(VERBATIM_PREFIX.size());
  if (rest.size() < 2 || !is_ascii_letter(rest[0]) || rest[1] != u':') return false;
  if (rest.size() > 2 && rest[2] != u'\\') return false;
  rest.remove_prefix(2);

  while (!rest.empty()) {
    const std::size_t separator = rest.find(u'\\');
    const std::u16string_view name = rest.substr(0, separator);
    rest = separator == std::u16string_view::npos ? std::u16string_view{} : rest.substr(separator + 1);
    // Empty pieces are the root separator or repeated separators.
    if (name.empty()) continue;
    // "." and ".." are taken literally behind the prefix but not without it.
    if (name == u"." || name == u"..") return false;
    if (!is_plain_name(name)) return false;
  }
  return path.size() <= MAX_PATH_UNITS;
}

std::u16string simplify_windows_path(std::u16string_view path) {
  if (!is_simplifiable_windows_path(path) || !is_valid_utf16(path)) return std::u16string(path);
  return std::u16string(path.substr(VERBATIM_PREFIX.size()));
}

}  // namespace tessary::paths
