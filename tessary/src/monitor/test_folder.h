#pragma once

// Test helpers: the shared temporary folder, and writing a file.

#include "testing/temp_folder.h"
#include "testing/write_file.h"

namespace tessary::monitor::testing {

using tessary::testing::TempFolder;
using tessary::testing::write_file;

}  // namespace tessary::monitor::testing
