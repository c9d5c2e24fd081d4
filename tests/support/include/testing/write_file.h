#pragma once
// Writing a whole file in one line of a test: `path` is created or replaced
// and holds `contents`, byte for byte.

#include <filesystem>
#include <fstream>
#include <string_view>

namespace tessary::testing {

inline void write_file(const std::filesystem::path& path, std::string_view contents = "data") {
  std::ofstream(path, std::ios::binary) << contents;
}

}  // namespace tessary::testing
