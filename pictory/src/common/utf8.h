#pragma once
// UTF-8 checks for texts that cross into messages. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace pictory {

// The byte offset of the first invalid UTF-8 sequence, or none when the whole
// text is valid (overlong forms, surrogates and values above U+10FFFF count as
// invalid).
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

}  // namespace pictory

namespace pictory {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

}  // namespace pictory
