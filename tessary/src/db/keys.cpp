/*
 * Hashes uuids and snapshot pairs for unordered containers, and builds the RocksDB key text of
 * each record kind as its type path, a colon and an id. A snapshot's id joins its asset uuid
 * string and its transformation uuid string with a hyphen, so its key depends on both uuids of the
 * pair.
 */
#include "tessary/db/keys.h"

#include <cstring>

namespace tessary::db {

std::size_t UuidHash::operator()(const models::Uuid& uuid) const noexcept {
  // Random uuids are already well mixed; two halves folded are enough.
  const auto bytes = uuid.bytes();
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::memcpy(&high, bytes.data(), 8);
  std::memcpy(&low, bytes.data() + 8, 8);
  // Without the multiplier, a uuid whose two halves are equal would hash to zero, and swapping the
  // halves would give the same hash.
  return static_cast<std::size_t>(high ^ (low * 0x9E3779B97F4A7C15ull));
}

std::size_t SnapshotPairHash::operator()(const SnapshotPair& pair) const noexcept {
  const UuidHash hash;
  // Scaling and offsetting only the transformation hash makes (a, t) and (t, a) hash differently;
  // a plain xor would be symmetric and would send (x, x) to zero.
  return hash(pair.asset_uuid) ^ (hash(pair.transformation_uuid) * 31u + 0x7F4A7C15u);
}

std::string record_key(std::string_view type_path, std::string_view id) {
  std::string key;
  // Reserves the exact final length: the type path, one colon and the id.
  key.reserve(type_path.size() + 1 + id.size());
  key += type_path;
  key += ':';
  key += id;
  return key;
}

std::string snapshot_id(const models::Uuid& asset_uuid, const models::Uuid& transformation_uuid) {
  return models::to_string(asset_uuid) + "-" + models::to_string(transformation_uuid);
}

std::string asset_key(const models::Uuid& key) { return record_key(ASSET_TYPE_PATH, models::to_string(key)); }
std::string reference_key(const models::Uuid& key) { return record_key(REFERENCE_TYPE_PATH, models::to_string(key)); }
std::string snapshot_key(const SnapshotPair& pair) {
  return record_key(SNAPSHOT_TYPE_PATH, snapshot_id(pair.asset_uuid, pair.transformation_uuid));
}
std::string transformation_key(const models::Uuid& key) {
  return record_key(TRANSFORMATION_TYPE_PATH, models::to_string(key));
}

std::string debug_pair(const SnapshotPair& pair) {
  return "(" + models::to_string(pair.asset_uuid) + ", " + models::to_string(pair.transformation_uuid) + ")";
}

}  // namespace tessary::db
