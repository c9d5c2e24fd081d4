/*
 * Checks the debug quoting against tables of input and expected quoted form, one table per rule:
 * which characters escape in a text, how bad UTF-8 shows in a text and in a path, and the
 * single-quoted form of one character.
 */
#include "diag/debug_text.h"

#include <gtest/gtest.h>

namespace diag {
namespace {

using namespace std::string_literals;

TEST(debug_quoted, shows_each_class_of_character_as_the_error_texts_need) {
  struct Case {
    std::string text;
    std::string expected;
    const char* what;
  };
  // The `s` suffix on the named-escapes case keeps the embedded NUL, where a plain literal would
  // end the string; each case carries a note printed when it fails.
  const Case cases[] = {
      {"plain text", R"("plain text")", "letters and the plain space"},
      {R"(say "hi" it's)", R"("say \"hi\" it's")", "double quote escaped, single quote not"},
      {R"(C:\Media)", R"("C:\\Media")", "backslash"},
      {"a\tb\rc\nd\0e"s, R"("a\tb\rc\nd\0e")", "the four named escapes"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")", "other C0 controls and DEL"},
      {"\u0085", R"("\u{85}")", "a C1 control"},
      {"\u00a0\u1680\u2000\u200a\u202f\u205f\u3000", R"("\u{a0}\u{1680}\u{2000}\u{200a}\u{202f}\u{205f}\u{3000}")",
       "spaces other than U+0020"},
      {"\u2028\u2029", R"("\u{2028}\u{2029}")", "line and paragraph separators"},
      {"soft\u00adhyphen\u200b\ufeff\u0600", R"("soft\u{ad}hyphen\u{200b}\u{feff}\u{600}")", "format characters"},
      {"\ue000\U000f0000\U0010fffd", R"("\u{e000}\u{f0000}\u{10fffd}")", "private use"},
      {"\u0378\U000e0080\U0010ffff\uffff", R"("\u{378}\u{e0080}\u{10ffff}\u{ffff}")",
       "unassigned code points and non-characters"},
      {"e\u0301", R"("e\u{301}")", "a combining acute accent"},
      {"\u0928\u0947\u092a\u093e\u0932", "\"\u0928\\u{947}\u092a\u093e\u0932\"", "a Devanagari vowel sign"},
      {"\u0903", "\"\u0903\"", "a spacing mark is printable and does not extend"},
      {"\u200c\u200d", R"("\u{200c}\u{200d}")", "joiners"},
      {"\u20dd\u0489", R"("\u{20dd}\u{489}")", "enclosing marks"},
      {"caf\u00e9 \u4e2d \U0001f600 \u00ff", "\"caf\u00e9 \u4e2d \U0001f600 \u00ff\"", "other letters and symbols"},
      {"", R"("")", "the empty text"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.expected) << c.what;
}

TEST(debug_quoted, shows_each_bad_sequence_of_a_text_as_one_replacement_character) {
  // A bad byte inside the text and a sequence cut short at the end each show as one U+FFFD.
  EXPECT_EQ(debug_quoted("a\xff"
                         "b\xe2\x82"),
            "\"a\uFFFDb\uFFFD\"");
  // Three replacements are expected, so each byte of this sequence counts as a bad sequence of its
  // own.
  EXPECT_EQ(debug_quoted("\xed\xa0\x80"), "\"\uFFFD\uFFFD\uFFFD\"");  // an encoded surrogate
}

TEST(debug_quoted, shows_each_byte_of_a_path_that_is_not_utf8_as_a_hex_escape) {
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/bad\xff\xc3", R"("/bad\xff\xc3")"},
      {"/over\xc0\xaf", R"("/over\xc0\xaf")"},
      {"/sur\xed\xa0\x80", R"("/sur\xed\xa0\x80")"},
      {"/caf\xc3\xa9\x07", "\"/caf\xc3\xa9\\u{7}\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_quoted(c.path, Quoting::path), c.expected);
    EXPECT_EQ(debug_path(c.path), c.expected);
  }
}

// Inside single quotes the ' escapes and " does not, and surrogates or values above U+10FFFF show
// as U+FFFD; the last check applies the same quoting to a whole text.
TEST(debug_char, quotes_one_character_between_single_quotes) {
  const struct {
    char32_t c;
    std::string expected;
  } cases[] = {
      {U'a', "'a'"},
      {U'\'', R"('\'')"},
      {U'"', R"('"')"},
      {U'\\', R"('\\')"},
      {U'\n', R"('\n')"},
      {U'\0', R"('\0')"},
      {U'\u0301', R"('\u{301}')"},
      {U'\u00a0', R"('\u{a0}')"},
      {U'\u00e9', "'\u00e9'"},
      {0xD800, "'\uFFFD'"},
      {0x110000, "'\uFFFD'"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_char(c.c), c.expected) << static_cast<std::uint32_t>(c.c);
  EXPECT_EQ(debug_quoted("it's \"x\"", Quoting::character), R"('it\'s "x"')");
}

}  // namespace
}  // namespace diag
