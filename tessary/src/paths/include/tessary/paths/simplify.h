#pragma once
// The platform's form of a canonical path, as the asset lookups and the
// watcher's reports use it. Pure, without file-system access; any thread.
//
// Linux paths carry no extended-length prefix: there `simplify_path` is the
// identity. The Windows rules are in simplify_windows.h.

#include <filesystem>

namespace tessary::paths {

std::filesystem::path simplify_path(const std::filesystem::path& path);

}  // namespace tessary::paths
