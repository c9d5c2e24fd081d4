#pragma once
// Removing the extended-length prefix ("\\?\") from a canonical Windows disk
// path wherever that keeps the path's meaning, so that it compares equal to
// the drive-letter form clients use. Built for a Windows build and for its
// tests; the Linux service does not link it. Pure functions without
// file-system access; any thread.

#include <string>
#include <string_view>

namespace tessary::paths {

// Windows rules over a wide path (unpaired surrogates allowed).
std::u16string simplify_windows_path(std::u16string_view path);
bool is_simplifiable_windows_path(std::u16string_view path);

}  // namespace tessary::paths
