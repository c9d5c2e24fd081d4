/*
 * Pins the exact text of every DatabaseError kind and the escaping of quoted messages, since
 * clients match those texts. Each test is a table of errors and their expected strings, compared
 * through to_string.
 */
#include "tessary/db/error.h"

#include <gtest/gtest.h>

#include "testing/database.h"

namespace tessary::db {
namespace {

using testing::reference_to;
using testing::uuid_of;
using namespace std::string_literals;

TEST(database_error, every_kind_displays_its_text) {
  // uuid_of(0x05, 0x0c) prints as 0c000000-0000-0000-0000-000000000005: its second argument leads
  // the text and its first ends it, as the SnapshotMissing case shows.
  const models::Uuid asset = uuid_of(0x05, 0x0c);
  const models::Reference existing = reference_to(uuid_of(1), asset);
  const struct {
    DatabaseError error;
    std::string text;
  } cases[] = {
      {DatabaseError{DatabaseError::Storage{"Could not initialize database."}},
       "Database error Error { message: \"Could not initialize database.\" }"},
      {DatabaseError{DatabaseError::Storage{"a \"b\" c\\d\te\r\n\0f\x01g\xc3\xa9\x7f"s}},
       "Database error Error { message: \"a \\\"b\\\" c\\\\d\\te\\r\\n\\0f\\u{1}g\xc3\xa9\\u{7f}\" }"},
      {DatabaseError{DatabaseError::InvalidKey{Utf8Error{3, 1}}},
       "Can't deserealize key invalid utf-8 sequence of 1 bytes from index 3"},
      {DatabaseError{DatabaseError::InvalidKey{Utf8Error{7, std::nullopt}}},
       "Can't deserealize key incomplete utf-8 byte sequence from index 7"},
      {DatabaseError{DatabaseError::Serialization{{"missing field `key`", 1, 159}}},
       "Serialization error Error(\"missing field `key`\", line: 1, column: 159)"},
      {DatabaseError{DatabaseError::Serialization{{"unknown variant `a\"b`", 1, 4}}},
       "Serialization error Error(\"unknown variant `a\\\"b`\", line: 1, column: 4)"},
      {DatabaseError{DatabaseError::ReferenceExists{existing}},
       "Reference with the specified ID already exists: " + models::debug_reference(existing)},
      {DatabaseError{DatabaseError::SourceReferenceMissing{}}, "Source reference missing"},
      {DatabaseError{DatabaseError::SnapshotMissing{{asset, models::Uuid::nil()}}},
       "Snapshot missing: (0c000000-0000-0000-0000-000000000005, "
       "00000000-0000-0000-0000-000000000000)"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.error), c.text);
}

// Escaping goes by kind of character, not only by control bytes. Format, private-use, combining
// and no-break characters are escaped even right after a letter, as the Devanagari vowel sign
// after its consonant shows, while the letters themselves stay.
TEST(database_error, quoted_messages_escape_what_a_log_line_cannot_show) {
  // A stray 0xff and a sequence cut off at the end each become one U+FFFD. A message that already
  // holds an escape gets its backslash doubled and its quotes escaped a second time.
  const struct {
    DatabaseError error;
    std::string text;
  } cases[] = {
      // A soft hyphen (format), a private-use character and a combining accent.
      {DatabaseError{DatabaseError::Storage{"a\u00adb\ue000c e\u0301"}},
       "Database error Error { message: \"a\\u{ad}b\\u{e000}c e\\u{301}\" }"},
      {DatabaseError{DatabaseError::Storage{"no\u00a0break \u0928\u0947"}},
       "Database error Error { message: \"no\\u{a0}break \u0928\\u{947}\" }"},
      {DatabaseError{DatabaseError::Storage{"a\xff"
                                            "b\xe2\x82"}},
       "Database error Error { message: \"a\uFFFDb\uFFFD\" }"},
      // The found string is quoted once by the reader and again by the error.
      {DatabaseError{
           DatabaseError::Serialization{{"invalid type: string \"e\\u{301}\", expected a UUID string", 1, 20}}},
       "Serialization error Error(\"invalid type: string \\\"e\\\\u{301}\\\", expected a UUID string\", "
       "line: 1, column: 20)"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.error), c.text);
}

}  // namespace
}  // namespace tessary::db
