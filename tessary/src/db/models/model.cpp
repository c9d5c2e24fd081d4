#include "tessary/db/models/model.h"

#include <chrono>

#include "diag/fatal.h"

namespace tessary::db::models {

std::uint64_t timestamp_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  if (seconds < 0) {
    // Dates are unsigned: a clock before 1970 cannot be stored, and going on
    // would write nonsense into every record.
    diag::fatal("Time went backwards");
  }
  return static_cast<std::uint64_t>(seconds);
}

}  // namespace tessary::db::models
