#pragma once
// What a gateway tells the one who keeps an in-memory picture of its records:
// each asset, reference and snapshot it has written or deleted, only once
// RocksDB has taken the write. Transformations are not reported.
//
// Called on the thread that uses the gateway (the database thread), inside
// the gateway's call, after the write succeeded; an observer must not call
// back into the gateway.

#include "tessary/db/keys.h"
#include "tessary/db/models/model.h"

namespace tessary::db {

class RecordObserver {
 public:
  virtual ~RecordObserver() = default;

  virtual void asset_written(const models::Asset& asset) = 0;
  virtual void asset_deleted(const models::Uuid& key) = 0;
  virtual void reference_written(const models::Reference& reference) = 0;
  virtual void reference_deleted(const models::Uuid& key) = 0;
  virtual void snapshot_written(const models::Snapshot& snapshot) = 0;
  virtual void snapshot_deleted(const SnapshotPair& pair) = 0;
};

}  // namespace tessary::db
