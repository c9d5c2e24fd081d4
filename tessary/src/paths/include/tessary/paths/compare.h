#pragma once
// Path equality by components rather than by text. Pure; any thread; the file
// system is never consulted.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tessary::paths {

// The platform's rule (Linux): "/" separates; repeated separators, a trailing
// separator and "." components do not count; a leading "/" does; all else
// compares byte for byte.
bool same_path(std::string_view a, std::string_view b);
// A hash that agrees with `same_path`.
std::size_t path_hash(std::string_view path);

// For unordered containers keyed by path.
struct PathEqual {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return same_path(a.native(), b.native());
  }
};
struct PathHash {
  std::size_t operator()(const std::filesystem::path& path) const { return path_hash(path.native()); }
};
}  // namespace tessary::paths
