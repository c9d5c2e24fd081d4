#pragma once
// Removing the extended-length prefix ("\\?\") from a canonical disk path
// wherever that keeps the path's meaning, so that it compares equal to the
// drive-letter form clients use. Pure functions without file-system access;
// any thread.
//
// Linux paths carry no such prefix: there `simplify_path` is the identity and
// `is_simplifiable_path` is false. The Windows rules are built as their own
// functions over UTF-16 text, for a Windows build and for tests.

#include <filesystem>
#include <string>
#include <string_view>

namespace tessary::paths {

// The platform's form: the identity on Linux.
std::filesystem::path simplify_path(const std::filesystem::path& path);
bool is_simplifiable_path(const std::filesystem::path& path);

// Windows rules over a wide path (unpaired surrogates allowed).
std::u16string simplify_windows_path(std::u16string_view path);
bool is_simplifiable_windows_path(std::u16string_view path);

}  // namespace tessary::paths
