/*
 * Detects NUL bytes in a path's native text and builds the error that refuses such paths, from one
 * stateless error category.
 */
#include "tessary/paths/nul_byte.h"

#include <string>

namespace tessary::paths {
namespace {

// Stateless; one instance serves every error code of this kind.
class NulByteCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "path"; }
  std::string message(int) const override { return "file name contained an unexpected NUL byte"; }
  std::error_condition default_error_condition(int) const noexcept override {
    return std::make_error_condition(std::errc::invalid_argument);
  }
};

// The function-local static is built once, on first use, so every error code refers to the same
// category object and compares equal by category.
const std::error_category& nul_byte_category() {
  static const NulByteCategory category;
  return category;
}

}  // namespace

bool holds_nul_byte(const std::filesystem::path& path) {
  return path.native().find('\0') != std::filesystem::path::string_type::npos;
}

// Any non-zero value makes the code test true; the category ignores the value for its message and
// condition.
std::error_code nul_byte_error() { return {1, nul_byte_category()}; }

}  // namespace tessary::paths
