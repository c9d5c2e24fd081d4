#pragma once
// The error of the whole database layer: what the gateway and the database
// actor reply with, wrapped unchanged by the workspace. Its only outward form
// is its text, `to_string`.

#include <string>
#include <variant>

#include "text/utf8.h"

#include "tessary/db/keys.h"
#include "tessary/db/models/model.h"

namespace tessary::db {

// Where a row key stops being UTF-8, as `InvalidKey` carries it.
using Utf8Error = text::Utf8Error;

struct DatabaseError {
  // RocksDB failed (opening, a read, a write or an iterator), or the database
  // folder could not be made; its status text.
  struct Storage {
    std::string message;
  };
  // A scan met a row key that is not UTF-8.
  struct InvalidKey {
    Utf8Error error;
  };
  // A stored value could not be read as its record, or a record could not be
  // written as JSON.
  struct Serialization {
    models::JsonError error;
  };
  // A reference is already stored under the requested uuid.
  struct ReferenceExists {
    models::Reference existing;
  };
  // The reference to duplicate is not stored.
  struct SourceReferenceMissing {};
  // The snapshot of this pair is not stored.
  struct SnapshotMissing {
    SnapshotPair pair;
  };

  std::variant<Storage, InvalidKey, Serialization, ReferenceExists, SourceReferenceMissing, SnapshotMissing> value;
};

// The error's text, e.g. `Database error Error { message: "…" }` or
// `Snapshot missing: (…, …)`.
std::string to_string(const DatabaseError& error);

}  // namespace tessary::db
