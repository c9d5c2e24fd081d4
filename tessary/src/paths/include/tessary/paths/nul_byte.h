// Paths that hold a NUL byte. The operating system takes a path up to its
// first NUL, so such a path would silently name another file or folder (the
// part before the NUL): it is refused wherever a client's path enters the
// service, before anything is done with it. Pure; any thread.
#pragma once

#include <filesystem>
#include <system_error>

namespace tessary::paths {

bool holds_nul_byte(const std::filesystem::path& path);

// The I/O error a refused path is reported with, the text the platform's own
// path calls give such a path: "file name contained an unexpected NUL byte",
// equivalent to std::errc::invalid_argument.
std::error_code nul_byte_error();

}  // namespace tessary::paths
