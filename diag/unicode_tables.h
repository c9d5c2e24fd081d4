// Character classes from the Unicode Character Database, for deciding how a
// debug text shows a character. The tables are generated into
// unicode_tables.cpp by generate_unicode_tables.py. Pure; any thread.
#pragma once

namespace diag {

// An inclusive range of code points.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Whether `c` is shown as it is: assigned and neither a control, format,
// surrogate, private-use, line or paragraph separator, nor a space other than
// U+0020.
bool is_printable(char32_t c);

// Whether `c` extends the grapheme before it (combining marks and the like),
// so that it cannot be seen on its own.
bool is_grapheme_extend(char32_t c);

}  // namespace diag
