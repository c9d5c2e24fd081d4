#include "tessary/db/models/reference.h"

#include <array>

#include "tessary/db/models/value_forms.h"

namespace tessary::db::models {
namespace {

constexpr std::array<std::string_view, 3> KEYS = {"key", "asset_uuid", "transformation_uuid"};
constexpr forms::StructShape SHAPE = {"struct Reference", "struct Reference with 3 elements", KEYS.data(), KEYS.size(),
                                      0b111};

}  // namespace

std::string to_json(const Reference& reference) {
  JsonWriter w(160);
  w.raw("{\"key\":");
  w.uuid(reference.key);
  w.raw(",\"asset_uuid\":");
  w.uuid(reference.asset_uuid);
  w.raw(",\"transformation_uuid\":");
  w.uuid(reference.transformation_uuid);
  w.raw('}');
  return w.take();
}

std::expected<Reference, JsonError> parse_reference(std::string_view json) {
  JsonReader reader(json);
  Reference reference;
  const auto read_field = [&](std::size_t index) {
    Uuid& field = index == 0 ? reference.key : index == 1 ? reference.asset_uuid : reference.transformation_uuid;
    return forms::read_uuid(reader, field);
  };
  if (!forms::read_struct(reader, SHAPE, read_field) || !reader.finish()) {
    return std::unexpected(reader.take_error());
  }
  return reference;
}

std::string debug_reference(const Reference& reference) {
  return "Reference { key: " + to_string(reference.key) + ", asset_uuid: " + to_string(reference.asset_uuid) +
         ", transformation_uuid: " + to_string(reference.transformation_uuid) + " }";
}

}  // namespace tessary::db::models
