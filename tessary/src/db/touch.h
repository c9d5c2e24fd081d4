#pragma once
// Reads that stamp what they read: each record found gets date_last_accessed
// set to now. The stamped records are gathered in one write batch (Touches)
// that the operation writes once, either on its own or ahead of the records
// of its own batch, so that a listing of a thousand items costs one write of
// the log rather than a thousand. A failed touch write is ignored; the returned
// record carries the new date either way. Database thread only.

#include <memory>
#include <optional>
#include <vector>

#include "tessary/db/database.h"
#include "tessary/db/gateway.h"
#include "tessary/db/messages.h"

namespace rocksdb {
class WriteBatch;
}  // namespace rocksdb

namespace tessary::db {

// Whether the asset's url names `path` under the platform's path rules.
bool url_matches(const models::Asset& asset, const MediaPath& path);

// Whether two assets are the same in all 17 fields (url by url_matches,
// floats numerically, so NaN never equals).
bool assets_equal(const models::Asset& a, const models::Asset& b);

// The touches of one operation, in the order they were made. Owned by the
// handler that makes them; written by `write` or as the head of a gateway
// save batch (`batch`). Touches are not reported to the gateway's observer:
// they change no field but the date of last access.
class Touches {
 public:
  Touches();
  Touches(Touches&&) noexcept;
  Touches& operator=(Touches&&) noexcept;
  ~Touches();

  void touch(models::Asset& asset);
  void touch(models::Snapshot& snapshot);
  void touch(models::Transformation& transformation);
  template <class Record>
  void touch_all(std::vector<Record>& records) {
    for (Record& record : records) touch(record);
  }
  void touch_all(std::vector<std::optional<models::Transformation>>& transformations);

  // The batch holding the touches, for a save that writes them with its own
  // records in one write.
  rocksdb::WriteBatch& batch() { return *batch_; }
  // Writes the touches gathered (none: no write), ignoring a failure, and
  // starts an empty batch.
  void write(Gateway& gateway);

 private:
  std::unique_ptr<rocksdb::WriteBatch> batch_;
};

// Saves the snapshot, and the asset too unless the stored asset equals it,
// with `touches` ahead of them in the same write. When the stored asset
// cannot be read, the touches are written alone and the error returned.
DbResult<void> save_snapshot_and_changed_asset(Gateway& gateway, models::Asset& asset, models::Snapshot& snapshot,
                                               Touches& touches);

}  // namespace tessary::db
