/*
 * Gives Reference its JSON form by declaring its three uuid fields to the generic record table.
 * to_json and parse_reference pass a Reference through write_record and read_record, and
 * debug_reference builds a one-line readable form by hand.
 */
#include "tessary/db/models/reference.h"

#include "record_table.h"

namespace tessary::db::models {

template <>
struct forms::Record<Reference> {
  using T = Reference;
  static constexpr std::string_view name = "Reference";
  // A reference without an asset or a transformation holds the nil uuid, so
  // every key is present.
  // clang-format off
  static constexpr auto fields = std::make_tuple(
      field<kind::Uuid>("key", &T::key, REQUIRED),
      field<kind::Uuid>("asset_uuid", &T::asset_uuid, REQUIRED),
      field<kind::Uuid>("transformation_uuid", &T::transformation_uuid, REQUIRED));
  // clang-format on
};

std::string to_json(const Reference& reference) {
  // A constant capacity hint is enough here because all three values are fixed-length uuids.
  JsonWriter w(160);
  forms::write_record(w, reference);
  return w.take();
}

std::expected<Reference, JsonError> parse_reference(std::string_view json) {
  JsonReader reader(json);
  Reference reference;
  // finish() runs only if the record itself was read; either failure returns the error the reader
  // recorded.
  if (!forms::read_record(reader, reference) || !reader.finish()) {
    return std::unexpected(reader.take_error());
  }
  return reference;
}

std::string debug_reference(const Reference& reference) {
  return "Reference { key: " + to_string(reference.key) + ", asset_uuid: " + to_string(reference.asset_uuid) +
         ", transformation_uuid: " + to_string(reference.transformation_uuid) + " }";
}

}  // namespace tessary::db::models
