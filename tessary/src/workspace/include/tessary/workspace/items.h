#pragma once
// The library's items as a client sees them: one per reference, with the state
// its snapshot and asset give. Pure; the workspace calls these on the main
// thread and they touch no storage.

#include <cstddef>
#include <limits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "proto/tessary.h"

#include "tessary/db/keys.h"
#include "tessary/db/listed_size.h"
#include "tessary/db/models/model.h"

namespace tessary::workspace {

// Error codes an item can carry.
inline constexpr int ITEM_NOT_READY = 500;  // no snapshot, or the last try failed
inline constexpr int ITEM_FINISHED_WITHOUT_URL = 501;
inline constexpr int ITEM_ASSET_MISSING = 502;  // finished, but the asset is gone
inline constexpr int ITEM_ASSET_MISSING_NO_URL = 503;

// The fewest bytes one item adds to an encoded item list: its tag and length,
// its uuid's 36 characters and the smallest state (Pending).
std::size_t smallest_listed_item_bytes();
// What one item adds to an encoded item list: the item and its tag and length.
std::size_t listed_item_bytes(const proto::tessary::Item& item);
// The same for the item of a reference whose records are those described,
// known without the records: what listed_item_bytes gives for the item that
// item_for_reference makes of them.
std::size_t listed_item_bytes(const db::ListedReference& listed);

// A listing given up because its items alone encode to more than the limit
// asked for: at least `bytes` (those built plus the smallest size of the rest).
struct ListingTooBig {
  std::size_t bytes = 0;
  friend bool operator==(const ListingTooBig&, const ListingTooBig&) = default;
};
using ItemListing = std::variant<std::vector<proto::tessary::Item>, ListingTooBig>;

// One item per reference, in the references' order. Stops with ListingTooBig
// as soon as the items built so far encode to more than `byte_limit`.
ItemListing build_items(const std::vector<db::models::Reference>& references,
                        const std::vector<db::models::Asset>& assets,
                        const std::vector<db::models::Snapshot>& snapshots,
                        std::size_t byte_limit = std::numeric_limits<std::size_t>::max());

// The item of a reference whose snapshot (null when none is stored) and asset
// (null when gone) are those given.
proto::tessary::Item item_for_reference(const db::models::Uuid& reference_uuid, const db::models::Snapshot* snapshot,
                                        const db::models::Asset* asset);

// For when the asset is at hand (it exists).
proto::tessary::Item item_for_snapshot(const db::models::Uuid& reference_uuid, const db::models::Snapshot& snapshot,
                                       const db::models::Asset& asset);

}  // namespace tessary::workspace
