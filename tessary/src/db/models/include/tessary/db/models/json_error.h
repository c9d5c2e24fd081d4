#pragma once
// The failure of reading (or, for an asset's url, of writing) a stored record.

#include <cstddef>
#include <string>

namespace tessary::db::models {

struct JsonError {
  // The reason alone, e.g. "missing field `url`"; the position is kept apart.
  std::string message;
  // 1-based position where the reader stopped; 0 and 0 for a writing error.
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

}  // namespace tessary::db::models
