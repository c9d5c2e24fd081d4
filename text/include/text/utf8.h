// UTF-8 checks and lossy repair for bytes that arrive from outside: decoded
// message strings, stored row keys, file names, media tags, login names.
// Pure functions over bytes the caller owns; any thread.
//
// Well-formed means the strict form only: no overlong encodings, no encoded
// surrogates (U+D800..U+DFFF), nothing above U+10FFFF and no sequence cut
// short by the end of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// Where a text stops being UTF-8.
struct Utf8Error {
  // Bytes of well-formed text before the bad sequence.
  std::size_t valid_up_to = 0;
  // Length of the bad sequence: its lead byte and the continuation bytes that
  // still fitted a character (its maximal subpart, 1 to 3 bytes), or none when
  // the text ends inside a sequence that was well-formed so far.
  std::optional<std::size_t> error_len;
  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// The first bad sequence of `bytes`, or none when the whole text is UTF-8.
std::optional<Utf8Error> check_utf8(std::string_view bytes);

// The byte offset of the first bad sequence, or none when valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// Whether the whole text is UTF-8. The pointer form serves the message
// decoder, which holds raw bytes; runs of ASCII are checked a word at a time.
bool is_valid_utf8(std::string_view bytes);
bool is_valid_utf8(const std::uint8_t* data, std::size_t size);

// The length of the well-formed character starting at `bytes[at]` (1 for
// ASCII, up to 4), or 0 when a bad sequence starts there. Requires
// at < bytes.size(). For scanners that walk a text character by character.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

// How `to_utf8_lossy` counts what it replaces.
enum class Replacement {
  // One U+FFFD per bad sequence as `check_utf8` delimits it, so a cut-short
  // character shows as a single replacement.
  maximal_subpart,
  // One U+FFFD per byte that is not part of a well-formed character.
  each_byte,
};

// `bytes` with its bad sequences replaced by U+FFFD; UTF-8 text comes back
// unchanged.
std::string to_utf8_lossy(std::string_view bytes, Replacement replacement = Replacement::maximal_subpart);

// Appends the UTF-8 form of the code point `c` (up to U+10FFFF; surrogates
// are written as their three bytes, for callers that test refusals).
void append_utf8(std::string& out, char32_t c);

}  // namespace text
