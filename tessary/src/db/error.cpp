/*
 * Turns each kind of DatabaseError into the one-line text clients see, by visiting its variant
 * with Text, which has one overload per alternative. Quoted parts go through diag::debug_quoted,
 * so control characters and bad UTF-8 show escaped rather than raw.
 */
#include "tessary/db/error.h"

#include "diag/debug_text.h"
#include <fmt/format.h>

namespace tessary::db {
namespace {

struct Text {
  std::string operator()(const DatabaseError::Storage& e) const {
    return "Database error Error { message: " + diag::debug_quoted(e.message) + " }";
  }
  // "deserealize" is misspelt on purpose: clients match the text as it has
  // always been sent.
  std::string operator()(const DatabaseError::InvalidKey& e) const {
    // error_len is set when a bad sequence of that many bytes was found; without it the key ended
    // partway through a sequence. E.g. valid_up_to 3 with error_len 1 gives "invalid utf-8
    // sequence of 1 bytes from index 3".
    if (e.error.error_len) {
      return fmt::format("Can't deserealize key invalid utf-8 sequence of {} bytes from index {}", *e.error.error_len,
                         e.error.valid_up_to);
    }
    return fmt::format("Can't deserealize key incomplete utf-8 byte sequence from index {}", e.error.valid_up_to);
  }
  std::string operator()(const DatabaseError::Serialization& e) const {
    // Only the message is quoted; line and column are printed as plain numbers.
    return fmt::format("Serialization error Error({}, line: {}, column: {})", diag::debug_quoted(e.error.message),
                       e.error.line, e.error.column);
  }
  std::string operator()(const DatabaseError::ReferenceExists& e) const {
    return "Reference with the specified ID already exists: " + models::debug_reference(e.existing);
  }
  std::string operator()(const DatabaseError::SourceReferenceMissing&) const { return "Source reference missing"; }
  std::string operator()(const DatabaseError::SnapshotMissing& e) const {
    return "Snapshot missing: " + debug_pair(e.pair);
  }
};

}  // namespace

// Text has an overload for each alternative, so std::visit fails to compile if a kind is added
// without its text.
std::string to_string(const DatabaseError& error) { return std::visit(Text{}, error.value); }

}  // namespace tessary::db
