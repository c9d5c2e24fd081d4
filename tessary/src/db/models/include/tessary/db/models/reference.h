#pragma once
// `Reference`: the client's uuid bound to an asset and a transformation (nil
// for none), stored as a JSON object of 3 keys. Pure; any thread.

#include <expected>
#include <string>
#include <string_view>

#include "tessary/db/models/json_error.h"
#include "tessary/db/models/uuid.h"

namespace tessary::db::models {

struct Reference {
  Uuid key;
  Uuid asset_uuid;
  Uuid transformation_uuid;
  friend bool operator==(const Reference&, const Reference&) = default;
};

std::string to_json(const Reference& reference);
std::expected<Reference, JsonError> parse_reference(std::string_view json);

// "Reference { key: …, asset_uuid: …, transformation_uuid: … }" with the
// uuids hyphenated and unquoted.
std::string debug_reference(const Reference& reference);

}  // namespace tessary::db::models
