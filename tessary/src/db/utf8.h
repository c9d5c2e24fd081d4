#pragma once
// UTF-8 checks for row keys and texts shown in error messages. Pure; any
// thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::db {

// Where a text stops being UTF-8: the length of the valid text before the bad
// sequence, and the bad sequence's length, or none when the text ends inside
// a sequence that was well-formed so far.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;
  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// Checks `bytes` as UTF-8 with the strict rules (no overlong forms, no
// surrogates, nothing above U+10FFFF); none when valid.
std::optional<Utf8Error> check_utf8(std::string_view bytes);

// `bytes` with every bad sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace tessary::db
