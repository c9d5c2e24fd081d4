#pragma once

// Test helpers: the shared temporary folder, and writing a file.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "testing/temp_folder.h"

namespace tessary::monitor::testing {

using tessary::testing::TempFolder;

inline void write_file(const std::filesystem::path& path, std::string_view contents = "data") {
  std::ofstream(path, std::ios::binary) << contents;
}

}  // namespace tessary::monitor::testing
