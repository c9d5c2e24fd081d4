/*
 * Gives Snapshot its JSON form by declaring its ten fields to the generic record table, with
 * width, height and url optional; to_json and parse_snapshot drive that table. Snapshot::create
 * records a new snapshot's asset and transformation keys and sets its three dates to the same
 * time.
 */
#include "tessary/db/models/snapshot.h"

#include "record_table.h"

namespace tessary::db::models {

template <>
struct forms::Record<Snapshot> {
  using T = Snapshot;
  static constexpr std::string_view name = "Snapshot";
  // Size and file are known only once a generation has succeeded.
  // clang-format off
  static constexpr auto fields = std::make_tuple(
      field<kind::Uuid>("asset_uuid", &T::asset_uuid, REQUIRED),
      field<kind::Uuid>("transformation_uuid", &T::transformation_uuid, REQUIRED),
      field<kind::Integer>("width", &T::width, OPTIONAL),
      field<kind::Integer>("height", &T::height, OPTIONAL),
      field<kind::Text>("url", &T::url, OPTIONAL),
      field<kind::Enum<SNAPSHOT_STATE_NAMES>>("state", &T::state, REQUIRED),
      field<kind::Integer>("num_tries", &T::num_tries, REQUIRED),
      field<kind::Integer>("date_created", &T::date_created, REQUIRED),
      field<kind::Integer>("date_modified", &T::date_modified, REQUIRED),
      field<kind::Integer>("date_last_accessed", &T::date_last_accessed, REQUIRED));
  // clang-format on
};

// The three dates start equal to now; every other member keeps the value that Snapshot's own
// declaration gives it.
Snapshot Snapshot::create(Uuid asset_uuid, Uuid transformation_uuid, std::uint64_t now) {
  Snapshot snapshot;
  snapshot.asset_uuid = asset_uuid;
  snapshot.transformation_uuid = transformation_uuid;
  snapshot.date_created = now;
  snapshot.date_modified = now;
  snapshot.date_last_accessed = now;
  return snapshot;
}

std::string to_json(const Snapshot& snapshot) {
  // The url is the only member whose written length has no bound, so the hint adds its size to the
  // fixed part.
  JsonWriter w(320 + (snapshot.url ? snapshot.url->size() : 0));
  forms::write_record(w, snapshot);
  return w.take();
}

std::expected<Snapshot, JsonError> parse_snapshot(std::string_view json) {
  JsonReader reader(json);
  Snapshot snapshot;
  // finish() is checked only after the record was read; either failure returns the error the
  // reader recorded.
  if (!forms::read_record(reader, snapshot) || !reader.finish()) {
    return std::unexpected(reader.take_error());
  }
  return snapshot;
}

}  // namespace tessary::db::models
