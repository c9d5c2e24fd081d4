#pragma once
// The database actor's index of one library: which assets sit at a path,
// which references use a snapshot's pair or an asset, which snapshots an asset
// has, which transformations records still name, and what decides the size of
// each reference's item in a listing. Built from one pass over
// every row when the database opens and kept in step by every write the
// gateway reports, so that a lookup costs the same in a library of a hundred
// items as in one of a hundred thousand. Nothing of it is stored.
//
// Owned by the database actor and used only on its thread.

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tessary/db/keys.h"
#include "tessary/db/listed_size.h"
#include "tessary/db/models/model.h"
#include "tessary/db/record_observer.h"

namespace tessary::db {

class LibraryIndex final : public RecordObserver {
 public:
  void asset_written(const models::Asset& asset) override;
  void asset_deleted(const models::Uuid& key) override;
  void reference_written(const models::Reference& reference) override;
  void reference_deleted(const models::Uuid& key) override;
  void snapshot_written(const models::Snapshot& snapshot) override;
  void snapshot_deleted(const SnapshotPair& pair) override;

  // The assets whose url names `path` under the platform's path rules, in key
  // order.
  std::vector<models::Uuid> assets_at(const std::string& path) const;
  // Every reference, in key order, as stored (a reference is no more than its
  // key and its pair).
  std::vector<models::Reference> references() const;
  std::size_t reference_count() const { return reference_pairs_.size(); }
  // The reference stored under `key`, if any.
  std::optional<models::Reference> reference(const models::Uuid& key) const;
  // The stored references among `keys`, in the keys' order.
  std::vector<models::Reference> references_of(const std::vector<models::Uuid>& keys) const;
  // The references on the pair, in key order.
  std::vector<models::Uuid> references_of_pair(const SnapshotPair& pair) const;
  // The references to the asset, whatever their transformation, in key order.
  std::vector<models::Uuid> references_of_asset(const models::Uuid& asset) const;
  // The asset's snapshots, in key order.
  std::vector<SnapshotPair> snapshots_of_asset(const models::Uuid& asset) const;
  // Whether a stored snapshot or reference names the transformation once the
  // references and snapshots listed are gone.
  bool names_transformation(const models::Uuid& transformation, const UuidSet& leaving_references,
                            const SnapshotPairSet& leaving_snapshots) const;
  // The listing of every reference sized from what the index keeps, without a
  // record read: `listed_bytes` of each reference in key order, added up
  // until the sum passes `byte_limit`. None when the whole listing fits.
  std::optional<ListingOverLimit> listing_over_limit(const ListedBytes& listed_bytes, std::size_t byte_limit) const;

  // What the index holds, each list in key order, so that two indexes can be
  // compared (an index kept in step against one built afresh).
  struct Contents {
    std::vector<std::tuple<models::Uuid, std::string, std::size_t>> assets;  // key, url, details' bytes
    std::vector<std::array<models::Uuid, 3>> references;                     // key, asset, transformation
    std::vector<std::pair<std::pair<models::Uuid, models::Uuid>, ListedSnapshot>> snapshots;
    friend bool operator==(const Contents&, const Contents&) = default;
  };
  Contents contents() const;

 private:
  // Hash and equality of urls by the platform's path rules, so that every
  // spelling of a path finds the same entry.
  struct PathTextHash {
    std::size_t operator()(const std::string& path) const;
  };
  struct PathTextEqual {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  struct AssetEntry {
    std::string url;
    // What the asset's details take in a finished item.
    std::size_t media_info_bytes = 0;
  };

  void forget_asset_path(const models::Uuid& key, const std::string& url);
  static void count_down(std::unordered_map<models::Uuid, std::size_t, UuidHash>& uses,
                         const models::Uuid& transformation);

  std::unordered_map<models::Uuid, AssetEntry, UuidHash> assets_;
  // Each entry's assets kept in key order; almost always one.
  std::unordered_map<std::string, std::vector<models::Uuid>, PathTextHash, PathTextEqual> assets_by_path_;

  // Ordered, so that a listing of every reference needs no sort.
  std::map<models::Uuid, SnapshotPair> reference_pairs_;
  // (asset, transformation, reference): a pair's or an asset's references are
  // one range.
  std::set<std::array<models::Uuid, 3>> references_by_pair_;
  // (asset, transformation): an asset's snapshots are one range.
  std::map<std::pair<models::Uuid, models::Uuid>, ListedSnapshot> snapshots_;

  // How many snapshots and references name each transformation.
  std::unordered_map<models::Uuid, std::size_t, UuidHash> snapshot_uses_;
  std::unordered_map<models::Uuid, std::size_t, UuidHash> reference_uses_;
};

}  // namespace tessary::db
