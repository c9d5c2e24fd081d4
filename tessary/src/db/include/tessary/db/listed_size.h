#pragma once
// What the size of a reference's item in a listing depends on, in the terms
// of the stored records, so that the database can tell a listing too big to
// send before it reads the records. The database knows the records; the
// workspace, which owns items and their encoding, says what each item costs
// (ListedBytes). Plain values; any thread.

#include <cstddef>
#include <functional>
#include <optional>

#include "tessary/db/models/model.h"

namespace tessary::db {

// The parts of a snapshot that decide its item: its state and how long its
// url is (absent: no url stored).
struct ListedSnapshot {
  models::SnapshotState state = models::SnapshotState::Scheduled;
  std::optional<std::size_t> url_bytes;
  friend bool operator==(const ListedSnapshot&, const ListedSnapshot&) = default;
};

// One reference's records as they decide its item: the snapshot of its pair
// (absent: none stored) and what its asset's details take encoded (absent:
// the asset is gone).
struct ListedReference {
  std::optional<ListedSnapshot> snapshot;
  std::optional<std::size_t> media_info_bytes;
  friend bool operator==(const ListedReference&, const ListedReference&) = default;
};

// The bytes the item of a reference with these records adds to a listing.
using ListedBytes = std::function<std::size_t(const ListedReference&)>;

ListedSnapshot listed_snapshot(const models::Snapshot& snapshot);

// A listing given up once the items sized so far passed the limit: their
// bytes, and how many references were left unsized.
struct ListingOverLimit {
  std::size_t bytes = 0;
  std::size_t references_left = 0;
  friend bool operator==(const ListingOverLimit&, const ListingOverLimit&) = default;
};

}  // namespace tessary::db
