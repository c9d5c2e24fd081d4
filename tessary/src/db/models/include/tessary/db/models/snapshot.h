#pragma once
// `Snapshot`: the rendering state of one asset under one transformation,
// stored as a JSON object of 10 keys. Pure; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tessary/db/models/enums.h"
#include "tessary/db/models/json_error.h"
#include "tessary/db/models/uuid.h"

namespace tessary::db::models {

struct Snapshot {
  Uuid asset_uuid;
  Uuid transformation_uuid;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  // The thumbnail file of the last successful generation.
  std::optional<std::string> url;
  SnapshotState state = SnapshotState::Scheduled;
  // Failed generations since the snapshot was last scheduled.
  std::uint8_t num_tries = 0;
  std::uint64_t date_created = 0;
  std::uint64_t date_modified = 0;
  std::uint64_t date_last_accessed = 0;

  // A new scheduled snapshot without tries, all three dates `now`.
  static Snapshot create(Uuid asset_uuid, Uuid transformation_uuid, std::uint64_t now);

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

std::string to_json(const Snapshot& snapshot);
std::expected<Snapshot, JsonError> parse_snapshot(std::string_view json);

}  // namespace tessary::db::models
