#pragma once
// The error of the whole database layer: what the gateway and the database
// actor reply with, wrapped unchanged by the workspace. Its only outward form
// is the text of `display_database_error`.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <text/utf8.h>

#include "tessary/src/db/keys.h"
#include "tessary/src/db/models/model.h"

namespace tessary::db {

// Where a row key stops being UTF-8, as `InvalidKey` carries it.
using Utf8Error = text::Utf8Error;

class DatabaseError {
 public:
  enum class Kind {
    Storage,
    InvalidKey,
    Serialization,
    ReferenceExists,
    SourceReferenceMissing,
    SnapshotMissing,
  };

  static DatabaseError storage(std::string message);
  static DatabaseError invalid_key(Utf8Error error);
  static DatabaseError serialization(models::JsonError error);
  static DatabaseError reference_exists(models::Reference existing);
  static DatabaseError source_reference_missing();
  static DatabaseError snapshot_missing(SnapshotPair pair);

  Kind kind() const { return static_cast<Kind>(value_.index()); }

  // The carried value of the matching kind; only valid for that kind.
  const std::string& storage_message() const { return std::get<0>(value_).message; }
  const Utf8Error& utf8_error() const { return std::get<1>(value_); }
  const models::JsonError& json_error() const { return std::get<2>(value_); }
  const models::Reference& existing_reference() const { return std::get<3>(value_); }
  const SnapshotPair& missing_pair() const { return std::get<5>(value_); }

 private:
  struct StorageMessage {
    std::string message;
  };
  struct Nothing {};
  using Value = std::variant<StorageMessage, Utf8Error, models::JsonError, models::Reference,
                             Nothing, SnapshotPair>;
  explicit DatabaseError(Value value) : value_(std::move(value)) {}
  Value value_;
};

// The error's text, e.g. `Database error Error { message: "…" }` or
// `Snapshot missing: (…, …)`.
std::string display_database_error(const DatabaseError& error);
inline std::string to_string(const DatabaseError& error) { return display_database_error(error); }

// The quoted, escaped debug form of a text as the error texts show it:
// `"` and `\` behind a backslash, \t \r \n \0, other control characters as
// \u{hex}; bad UTF-8 sequences become U+FFFD.
std::string debug_quoted(std::string_view text);

}  // namespace tessary::db
