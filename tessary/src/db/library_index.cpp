/*
 * Keeps an in-memory picture of the stored assets, references and snapshots. It is fed through
 * calls named like RecordObserver's, and it answers lookups by path, by pair and by asset, sizes
 * listings, and tells whether a transformation is still named. Assets are held by key with their
 * url and details size, and are also grouped under paths compared by paths::same_path. References
 * are held by key with their pair, and also in an ordered set of (asset, transformation,
 * reference) triples. Snapshots sit in an ordered map keyed by pair, and per-transformation use
 * counters change only when an entry appears or disappears.
 */
#include "tessary/db/library_index.h"

#include <algorithm>

#include "tessary/db/models/convert.h"
#include "tessary/paths/compare.h"

namespace tessary::db {

namespace {

// LOWEST and HIGHEST serve as the open ends of the range scans over the ordered triples and pairs
// below.
constexpr models::Uuid LOWEST = models::Uuid::nil();
constexpr models::Uuid HIGHEST = [] {
  models::Uuid::Bytes bytes{};
  bytes.fill(0xFF);
  return models::Uuid(bytes);
}();

}  // namespace

// This hash must agree with paths::same_path: two spellings that same_path joins must hash equal,
// or a lookup by the other spelling misses its entry.
std::size_t LibraryIndex::PathTextHash::operator()(const std::string& path) const { return paths::path_hash(path); }

bool LibraryIndex::PathTextEqual::operator()(const std::string& a, const std::string& b) const {
  return paths::same_path(a, b);
}

void LibraryIndex::forget_asset_path(const models::Uuid& key, const std::string& url) {
  const auto entry = assets_by_path_.find(url);
  if (entry == assets_by_path_.end()) return;
  // Removing the last key drops the path entirely, so assets_at then returns empty rather than an
  // empty stored list.
  std::erase(entry->second, key);
  if (entry->second.empty()) assets_by_path_.erase(entry);
}

void LibraryIndex::count_down(std::unordered_map<models::Uuid, std::size_t, UuidHash>& uses,
                              const models::Uuid& transformation) {
  const auto found = uses.find(transformation);
  // A transformation's entry is erased when its count reaches zero, so the counters hold only
  // transformations in use; an unknown transformation is ignored.
  if (found != uses.end() && --found->second == 0) uses.erase(found);
}

void LibraryIndex::asset_written(const models::Asset& asset) {
  // A new key gets a default entry, which takes its url and details size below.
  auto [stored, inserted] = assets_.try_emplace(asset.key);
  AssetEntry& entry = stored->second;
  // A stored result brings new details, so their size is taken at every write.
  entry.media_info_bytes = models::media_info_bytes(asset);
  if (!inserted) {
    // Rewritten: a touch keeps its url; a stored result may bring a new one.
    if (entry.url == asset.url) return;
    forget_asset_path(asset.key, entry.url);
  }
  entry.url = asset.url;
  // The entry keeps the spelling of the url that made it; any spelling of the
  // same path finds it.
  auto& keys = assets_by_path_[asset.url];
  // Keys under a path stay sorted by uuid, so assets_at returns them in key order. No duplicate
  // can arise, because a key reaches this line only when it is new or has just been forgotten
  // under its old url.
  keys.insert(std::lower_bound(keys.begin(), keys.end(), asset.key), asset.key);
}

void LibraryIndex::asset_deleted(const models::Uuid& key) {
  const auto stored = assets_.find(key);
  if (stored == assets_.end()) return;
  forget_asset_path(key, stored->second.url);
  assets_.erase(stored);
}

void LibraryIndex::reference_written(const models::Reference& reference) {
  const SnapshotPair pair{reference.asset_uuid, reference.transformation_uuid};
  // Rewriting a reference with an unchanged pair returns early, so its triple and counter are not
  // added twice.
  auto [stored, inserted] = reference_pairs_.try_emplace(reference.key, pair);
  if (!inserted) {
    if (stored->second == pair) return;
    // The old triple and its counter are dropped before the new pair is stored; otherwise the
    // reference would stay findable under its old pair.
    references_by_pair_.erase({stored->second.asset_uuid, stored->second.transformation_uuid, reference.key});
    count_down(reference_uses_, stored->second.transformation_uuid);
    stored->second = pair;
  }
  references_by_pair_.insert({pair.asset_uuid, pair.transformation_uuid, reference.key});
  ++reference_uses_[pair.transformation_uuid];
}

void LibraryIndex::reference_deleted(const models::Uuid& key) {
  const auto stored = reference_pairs_.find(key);
  if (stored == reference_pairs_.end()) return;
  references_by_pair_.erase({stored->second.asset_uuid, stored->second.transformation_uuid, key});
  count_down(reference_uses_, stored->second.transformation_uuid);
  reference_pairs_.erase(stored);
}

void LibraryIndex::snapshot_written(const models::Snapshot& snapshot) {
  // A rewrite replaces the listed snapshot in place; only a first insertion counts as a new use of
  // the transformation.
  const auto [stored, inserted] =
      snapshots_.insert_or_assign({snapshot.asset_uuid, snapshot.transformation_uuid}, listed_snapshot(snapshot));
  if (inserted) ++snapshot_uses_[snapshot.transformation_uuid];
}

void LibraryIndex::snapshot_deleted(const SnapshotPair& pair) {
  // Counts down only when a snapshot was actually erased, so deleting an unknown pair leaves the
  // counters untouched.
  if (snapshots_.erase({pair.asset_uuid, pair.transformation_uuid}) > 0) {
    count_down(snapshot_uses_, pair.transformation_uuid);
  }
}

std::vector<models::Uuid> LibraryIndex::assets_at(const std::string& path) const {
  const auto entry = assets_by_path_.find(path);
  if (entry == assets_by_path_.end()) return {};
  return entry->second;
}

// Sums listed_bytes over the references in reference_pairs_'s order and stops as soon as the total
// exceeds the limit. For example, with a limit of 10 and three references of 6 bytes each, it
// stops after the second at 12 and returns {12, 1}. It returns nullopt when the whole listing
// fits.
std::optional<ListingOverLimit> LibraryIndex::listing_over_limit(const ListedBytes& listed_bytes,
                                                                 std::size_t byte_limit) const {
  std::size_t bytes = 0;
  std::size_t sized = 0;
  for (const auto& [key, pair] : reference_pairs_) {
    ListedReference listed;
    const auto snapshot = snapshots_.find({pair.asset_uuid, pair.transformation_uuid});
    if (snapshot != snapshots_.end()) listed.snapshot = snapshot->second;
    const auto asset = assets_.find(pair.asset_uuid);
    if (asset != assets_.end()) listed.media_info_bytes = asset->second.media_info_bytes;
    bytes += listed_bytes(listed);
    ++sized;
    if (bytes > byte_limit) return ListingOverLimit{bytes, reference_pairs_.size() - sized};
  }
  return std::nullopt;
}

std::vector<models::Reference> LibraryIndex::references() const {
  std::vector<models::Reference> references;
  references.reserve(reference_pairs_.size());
  for (const auto& [key, pair] : reference_pairs_) {
    references.push_back(models::Reference{key, pair.asset_uuid, pair.transformation_uuid});
  }
  return references;
}

std::optional<models::Reference> LibraryIndex::reference(const models::Uuid& key) const {
  const auto stored = reference_pairs_.find(key);
  if (stored == reference_pairs_.end()) return std::nullopt;
  return models::Reference{key, stored->second.asset_uuid, stored->second.transformation_uuid};
}

std::vector<models::Reference> LibraryIndex::references_of(const std::vector<models::Uuid>& keys) const {
  std::vector<models::Reference> references;
  references.reserve(keys.size());
  for (const auto& key : keys) {
    if (auto stored = reference(key)) references.push_back(*stored);
  }
  return references;
}

std::vector<models::Uuid> LibraryIndex::references_of_pair(const SnapshotPair& pair) const {
  std::vector<models::Uuid> keys;
  // The triple's third slot, read as (*it)[2], is the reference key; bounding it by LOWEST and
  // HIGHEST takes every reference of this exact pair.
  const auto end = references_by_pair_.upper_bound({pair.asset_uuid, pair.transformation_uuid, HIGHEST});
  for (auto it = references_by_pair_.lower_bound({pair.asset_uuid, pair.transformation_uuid, LOWEST}); it != end;
       ++it) {
    keys.push_back((*it)[2]);
  }
  return keys;
}

std::vector<models::Uuid> LibraryIndex::references_of_asset(const models::Uuid& asset) const {
  std::vector<models::Uuid> keys;
  const auto end = references_by_pair_.upper_bound({asset, HIGHEST, HIGHEST});
  for (auto it = references_by_pair_.lower_bound({asset, LOWEST, LOWEST}); it != end; ++it) {
    keys.push_back((*it)[2]);
  }
  // The range is ordered by transformation first, so the keys are sorted again to come out in
  // reference order.
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<SnapshotPair> LibraryIndex::snapshots_of_asset(const models::Uuid& asset) const {
  std::vector<SnapshotPair> pairs;
  const auto end = snapshots_.upper_bound({asset, HIGHEST});
  for (auto it = snapshots_.lower_bound({asset, LOWEST}); it != end; ++it) {
    pairs.push_back({it->first.first, it->first.second});
  }
  return pairs;
}

// Counts the stored snapshots under the transformation, minus those leaving that are actually
// stored; any left means true. Only then does it do the same for references. For example, with two
// snapshots under t of which one is leaving, 1 remains, so the result is true without looking at
// references.
bool LibraryIndex::names_transformation(const models::Uuid& transformation, const UuidSet& leaving_references,
                                        const SnapshotPairSet& leaving_snapshots) const {
  const auto uses = [&](const auto& counts) {
    const auto found = counts.find(transformation);
    return found == counts.end() ? std::size_t{0} : found->second;
  };
  std::size_t snapshots = uses(snapshot_uses_);
  for (const auto& pair : leaving_snapshots) {
    if (pair.transformation_uuid == transformation &&
        snapshots_.contains({pair.asset_uuid, pair.transformation_uuid})) {
      --snapshots;
    }
  }
  if (snapshots > 0) return true;
  std::size_t references = uses(reference_uses_);
  for (const auto& key : leaving_references) {
    const auto stored = reference_pairs_.find(key);
    if (stored != reference_pairs_.end() && stored->second.transformation_uuid == transformation) {
      --references;
    }
  }
  return references > 0;
}

LibraryIndex::Contents LibraryIndex::contents() const {
  Contents contents;
  for (const auto& [key, entry] : assets_) contents.assets.emplace_back(key, entry.url, entry.media_info_bytes);
  // Sorting makes the asset list independent of assets_'s iteration order, so two indexes with
  // equal entries compare equal.
  std::sort(contents.assets.begin(), contents.assets.end());
  for (const auto& [key, pair] : reference_pairs_) {
    contents.references.push_back({key, pair.asset_uuid, pair.transformation_uuid});
  }
  contents.snapshots.assign(snapshots_.begin(), snapshots_.end());
  return contents;
}

}  // namespace tessary::db
