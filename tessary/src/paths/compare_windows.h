#pragma once
// Path equality under the Windows rules, for a Windows build of the service;
// the Linux build compares with same_path (compare.h). Pure; any thread; the
// file system is never consulted.

#include <string_view>

namespace tessary::paths {

// The Windows rule over UTF-8 text: "\" and "/" both separate; repeated
// separators, a trailing separator and "." components inside the path do not
// count; drive letters match in either case; every other component matches
// byte for byte. A path behind "\\?\" is verbatim: its drive is a different
// prefix from the plain drive, only "\" separates and "." is a component.
bool same_windows_path(std::string_view a, std::string_view b);

}  // namespace tessary::paths
