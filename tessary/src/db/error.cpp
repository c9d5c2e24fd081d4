#include "tessary/src/db/error.h"

#include <cstdint>
#include <fmt/format.h>

namespace tessary::db {

namespace {

bool is_unprintable(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x200B && cp <= 0x200F) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF;
}

// Decodes the character at the front of valid UTF-8 text.
char32_t decode_front(std::string_view text, std::size_t& length) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t first = b(0);
  if (first < 0x80) {
    length = 1;
    return first;
  }
  length = first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
  char32_t cp = first & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (b(i) & 0x3F);
  return cp;
}

}  // namespace

std::string debug_quoted(std::string_view raw) {
  const std::string valid = text::to_utf8_lossy(raw);
  std::string_view text = valid;
  std::string out = "\"";
  while (!text.empty()) {
    std::size_t length = 0;
    const char32_t cp = decode_front(text, length);
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (is_unprintable(cp)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out += text.substr(0, length);
        }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

DatabaseError DatabaseError::storage(std::string message) {
  return DatabaseError(Value(std::in_place_index<0>, StorageMessage{std::move(message)}));
}
DatabaseError DatabaseError::invalid_key(Utf8Error error) {
  return DatabaseError(Value(std::in_place_index<1>, error));
}
DatabaseError DatabaseError::serialization(models::JsonError error) {
  return DatabaseError(Value(std::in_place_index<2>, std::move(error)));
}
DatabaseError DatabaseError::reference_exists(models::Reference existing) {
  return DatabaseError(Value(std::in_place_index<3>, std::move(existing)));
}
DatabaseError DatabaseError::source_reference_missing() {
  return DatabaseError(Value(std::in_place_index<4>, Nothing{}));
}
DatabaseError DatabaseError::snapshot_missing(SnapshotPair pair) {
  return DatabaseError(Value(std::in_place_index<5>, pair));
}

std::string display_database_error(const DatabaseError& error) {
  switch (error.kind()) {
    case DatabaseError::Kind::Storage:
      return fmt::format("Database error Error {{ message: {} }}",
                         debug_quoted(error.storage_message()));
    case DatabaseError::Kind::InvalidKey: {
      const Utf8Error& utf8 = error.utf8_error();
      if (utf8.error_len) {
        return fmt::format("Can't deserealize key invalid utf-8 sequence of {} bytes from index {}",
                           *utf8.error_len, utf8.valid_up_to);
      }
      return fmt::format("Can't deserealize key incomplete utf-8 byte sequence from index {}",
                         utf8.valid_up_to);
    }
    case DatabaseError::Kind::Serialization: {
      const models::JsonError& json = error.json_error();
      return fmt::format("Serialization error Error({}, line: {}, column: {})",
                         debug_quoted(json.message), json.line, json.column);
    }
    case DatabaseError::Kind::ReferenceExists:
      return "Reference with the specified ID already exists: " +
             models::debug_reference(error.existing_reference());
    case DatabaseError::Kind::SourceReferenceMissing:
      return "Source reference missing";
    case DatabaseError::Kind::SnapshotMissing:
      return "Snapshot missing: " + debug_pair(error.missing_pair());
  }
  return {};
}

}  // namespace tessary::db
