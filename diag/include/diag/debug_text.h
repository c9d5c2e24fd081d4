// The debug form of texts, characters and paths as every error and log line
// of the programs shows them: quoted, with the characters that could not be
// read back from the line escaped. Pure functions; any thread.
//
// Inside the quotes: `\` and the quote character behind a backslash; tab,
// carriage return, line feed and NUL as \t \r \n \0; characters that are not
// printable (controls, format characters, private use, unassigned code points,
// separators and spaces other than U+0020) and marks that combine with the
// character before them as \u{hex}, lower-case, without leading zeros; every
// other character as it is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace diag {

enum class Quoting {
  // A text between double quotes, `"` escaped. Bytes that are not UTF-8 show
  // as U+FFFD, one per bad sequence. Also the JSON reader's quoting of a
  // string it found where another value belonged.
  text,
  // A file-system path between double quotes, `"` escaped. Bytes that are not
  // UTF-8 show as \xNN, so that two different names never read the same.
  path,
  // One character between single quotes, `'` escaped; `"` stays as it is.
  character,
};

// Appends the quoted debug form of `text` to `out`.
void append_debug_quoted(std::string& out, std::string_view text, Quoting quoting = Quoting::text);

// The quoted debug form of `text`: `debug_quoted("a\"b")` is `"a\"b"`.
std::string debug_quoted(std::string_view text, Quoting quoting = Quoting::text);

// The debug form of one character: `debug_char(U'\'')` is `'\''`. A value that
// is not a Unicode scalar value shows as U+FFFD.
std::string debug_char(char32_t c);

// The debug form of a path: `debug_quoted(path.native(), Quoting::path)`.
std::string debug_path(const std::filesystem::path& path);

}  // namespace diag
