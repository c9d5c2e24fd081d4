#include "tessary/db/models/snapshot.h"

#include <array>

#include "tessary/db/models/value_forms.h"

namespace tessary::db::models {
namespace {

constexpr std::array<std::string_view, 10> KEYS = {
    "asset_uuid", "transformation_uuid", "width",        "height",        "url",
    "state",      "num_tries",           "date_created", "date_modified", "date_last_accessed"};

// Both uuids, state, num_tries and the three dates.
constexpr std::uint32_t REQUIRED = 0b1111100011;

constexpr forms::StructShape SHAPE = {"struct Snapshot", "struct Snapshot with 10 elements", KEYS.data(), KEYS.size(),
                                      REQUIRED};

bool read_field(JsonReader& r, Snapshot& s, std::size_t index) {
  using namespace forms;
  const auto u32 = [&](std::optional<std::uint32_t>& field) {
    return read_optional(r, field, [&](std::uint32_t& v) { return read_integer(r, v, "u32"); });
  };
  switch (index) {
    case 0: return read_uuid(r, s.asset_uuid);
    case 1: return read_uuid(r, s.transformation_uuid);
    case 2: return u32(s.width);
    case 3: return u32(s.height);
    case 4: return read_optional(r, s.url, [&](std::string& v) { return read_text(r, v, "a string"); });
    case 5: return read_enum(r, s.state, SNAPSHOT_STATE_NAMES);
    case 6: return read_integer(r, s.num_tries, "u8");
    case 7: return read_integer(r, s.date_created, "u64");
    case 8: return read_integer(r, s.date_modified, "u64");
    default: return read_integer(r, s.date_last_accessed, "u64");
  }
}

}  // namespace

Snapshot Snapshot::create(Uuid asset_uuid, Uuid transformation_uuid, std::uint64_t now) {
  Snapshot snapshot;
  snapshot.asset_uuid = asset_uuid;
  snapshot.transformation_uuid = transformation_uuid;
  snapshot.date_created = now;
  snapshot.date_modified = now;
  snapshot.date_last_accessed = now;
  return snapshot;
}

std::string to_json(const Snapshot& s) {
  JsonWriter w(320 + (s.url ? s.url->size() : 0));
  const auto u32 = [&](const std::optional<std::uint32_t>& v) {
    forms::write_optional(w, v, [&](std::uint32_t x) { w.u64(x); });
  };
  w.raw("{\"asset_uuid\":");
  w.uuid(s.asset_uuid);
  w.raw(",\"transformation_uuid\":");
  w.uuid(s.transformation_uuid);
  w.raw(",\"width\":");
  u32(s.width);
  w.raw(",\"height\":");
  u32(s.height);
  w.raw(",\"url\":");
  forms::write_optional(w, s.url, [&](const std::string& x) { w.string(x); });
  w.raw(",\"state\":");
  w.string(name_of(s.state));
  w.raw(",\"num_tries\":");
  w.u64(s.num_tries);
  w.raw(",\"date_created\":");
  w.u64(s.date_created);
  w.raw(",\"date_modified\":");
  w.u64(s.date_modified);
  w.raw(",\"date_last_accessed\":");
  w.u64(s.date_last_accessed);
  w.raw('}');
  return w.take();
}

std::expected<Snapshot, JsonError> parse_snapshot(std::string_view json) {
  JsonReader reader(json);
  Snapshot snapshot;
  if (!forms::read_struct(reader, SHAPE, [&](std::size_t i) { return read_field(reader, snapshot, i); }) ||
      !reader.finish()) {
    return std::unexpected(reader.take_error());
  }
  return snapshot;
}

}  // namespace tessary::db::models
