#pragma once
// The error of the whole database layer: what the gateway and the database
// actor reply with, wrapped unchanged by the workspace. Its only outward form
// is its text, `to_string`.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "text/utf8.h"

#include "tessary/db/keys.h"
#include "tessary/db/models/model.h"

namespace tessary::db {

// Where a row key stops being UTF-8, as `InvalidKey` carries it.
using Utf8Error = text::Utf8Error;

// Which failure a `DatabaseError` is, for callers that branch on it.
enum class DatabaseErrorKind {
  Storage,
  InvalidKey,
  Serialization,
  ReferenceExists,
  SourceReferenceMissing,
  SnapshotMissing,
};

class DatabaseError {
 public:
  using Kind = DatabaseErrorKind;

  // RocksDB failed (opening, a read, a write or an iterator), or the database
  // folder could not be made; its status text.
  struct Storage {
    static constexpr Kind kind = Kind::Storage;
    std::string message;
  };
  // A scan met a row key that is not UTF-8.
  struct InvalidKey {
    static constexpr Kind kind = Kind::InvalidKey;
    Utf8Error error;
  };
  // A stored value could not be read as its record, or a record could not be
  // written as JSON.
  struct Serialization {
    static constexpr Kind kind = Kind::Serialization;
    models::JsonError error;
  };
  // A reference is already stored under the requested uuid.
  struct ReferenceExists {
    static constexpr Kind kind = Kind::ReferenceExists;
    models::Reference existing;
  };
  // The reference to duplicate is not stored.
  struct SourceReferenceMissing {
    static constexpr Kind kind = Kind::SourceReferenceMissing;
  };
  // The snapshot of this pair is not stored.
  struct SnapshotMissing {
    static constexpr Kind kind = Kind::SnapshotMissing;
    SnapshotPair pair;
  };

  using Value =
      std::variant<Storage, InvalidKey, Serialization, ReferenceExists, SourceReferenceMissing, SnapshotMissing>;

  template <class Failure>
  requires std::is_constructible_v<Value, Failure&&> DatabaseError(Failure&& failure)
      : value_(std::forward<Failure>(failure)) {}

  static DatabaseError storage(std::string message) { return Storage{std::move(message)}; }
  static DatabaseError invalid_key(Utf8Error error) { return InvalidKey{error}; }
  static DatabaseError serialization(models::JsonError error) { return Serialization{std::move(error)}; }
  static DatabaseError reference_exists(models::Reference existing) { return ReferenceExists{std::move(existing)}; }
  static DatabaseError source_reference_missing() { return SourceReferenceMissing{}; }
  static DatabaseError snapshot_missing(SnapshotPair pair) { return SnapshotMissing{pair}; }

  const Value& value() const { return value_; }
  Kind kind() const {
    return std::visit([](const auto& failure) { return std::remove_cvref_t<decltype(failure)>::kind; }, value_);
  }

  // The carried value of the matching kind; only valid for that kind.
  const std::string& storage_message() const { return std::get<Storage>(value_).message; }
  const Utf8Error& utf8_error() const { return std::get<InvalidKey>(value_).error; }
  const models::JsonError& json_error() const { return std::get<Serialization>(value_).error; }
  const models::Reference& existing_reference() const { return std::get<ReferenceExists>(value_).existing; }
  const SnapshotPair& missing_pair() const { return std::get<SnapshotMissing>(value_).pair; }

 private:
  Value value_;
};

// The error's text, e.g. `Database error Error { message: "…" }` or
// `Snapshot missing: (…, …)`.
std::string to_string(const DatabaseError& error);

}  // namespace tessary::db
