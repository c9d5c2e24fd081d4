#pragma once
// The text keys under which records are stored. All four kinds share the one
// key space of the default column family: type path, ":", id.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "tessary/db/models/uuid.h"

namespace tessary::db {

// The type paths begin every stored key: databases already on disk hold them
// exactly so, however the code is named.
inline constexpr std::string_view ASSET_TYPE_PATH = "tessary::db::models::asset::Asset";
inline constexpr std::string_view REFERENCE_TYPE_PATH = "tessary::db::models::reference::Reference";
inline constexpr std::string_view SNAPSHOT_TYPE_PATH = "tessary::db::models::snapshot::Snapshot";
inline constexpr std::string_view TRANSFORMATION_TYPE_PATH = "tessary::db::models::transformation::Transformation";

// The identity of a snapshot: its asset and its transformation (nil for the
// default snapshot).
struct SnapshotPair {
  models::Uuid asset_uuid;
  models::Uuid transformation_uuid;
  friend bool operator==(const SnapshotPair&, const SnapshotPair&) = default;
};

struct UuidHash {
  std::size_t operator()(const models::Uuid& uuid) const noexcept;
};
struct SnapshotPairHash {
  std::size_t operator()(const SnapshotPair& pair) const noexcept;
};

using UuidSet = std::unordered_set<models::Uuid, UuidHash>;
using SnapshotPairSet = std::unordered_set<SnapshotPair, SnapshotPairHash>;

// type path + ":" + id.
std::string record_key(std::string_view type_path, std::string_view id);

// The asset's uuid, "-", the transformation's uuid, both hyphenated lower case
// (73 characters).
std::string snapshot_id(const models::Uuid& asset_uuid, const models::Uuid& transformation_uuid);

std::string asset_key(const models::Uuid& key);
std::string reference_key(const models::Uuid& key);
std::string snapshot_key(const SnapshotPair& pair);
std::string transformation_key(const models::Uuid& key);

// The pair in its debug form: "(asset, transformation)".
std::string debug_pair(const SnapshotPair& pair);

}  // namespace tessary::db
