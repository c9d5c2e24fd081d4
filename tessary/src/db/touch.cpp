#include "touch.h"

#include <rocksdb/write_batch.h>

#include "tessary/paths/compare.h"

namespace tessary::db {

bool url_matches(const models::Asset& asset, const MediaPath& path) { return paths::same_path(asset.url, path); }

namespace {

template <class T>
bool optional_equal(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Numeric comparison for floats: a NaN differs from everything.
  return !a.has_value() || *a == *b;
}

}  // namespace

bool assets_equal(const models::Asset& a, const models::Asset& b) {
  return a.key == b.key && url_matches(a, b.url) && optional_equal(a.width, b.width) &&
         optional_equal(a.height, b.height) && optional_equal(a.fps, b.fps) && optional_equal(a.duration, b.duration) &&
         optional_equal(a.num_audio_channel, b.num_audio_channel) && optional_equal(a.codec_type, b.codec_type) &&
         optional_equal(a.artist, b.artist) && optional_equal(a.title, b.title) &&
         optional_equal(a.rotation, b.rotation) && optional_equal(a.media_type, b.media_type) &&
         optional_equal(a.supports_hw_decode, b.supports_hw_decode) && optional_equal(a.has_alpha, b.has_alpha) &&
         a.date_created == b.date_created && a.date_modified == b.date_modified &&
         a.date_last_accessed == b.date_last_accessed;
}

Touches::Touches() : batch_(std::make_unique<rocksdb::WriteBatch>()) {}
Touches::Touches(Touches&&) noexcept = default;
Touches& Touches::operator=(Touches&&) noexcept = default;
Touches::~Touches() = default;

// A record that cannot be put in the batch (an asset path that is not UTF-8
// was never stored either) is left untouched: a touch is bookkeeping, and the
// operation that read the record must not fail because of it.
void Touches::touch(models::Asset& asset) {
  asset.date_last_accessed = models::timestamp_now();
  (void)Gateway::batch_put_asset(*batch_, asset);
}
void Touches::touch(models::Snapshot& snapshot) {
  snapshot.date_last_accessed = models::timestamp_now();
  (void)Gateway::batch_put_snapshot(*batch_, snapshot);
}
void Touches::touch(models::Transformation& transformation) {
  transformation.date_last_accessed = models::timestamp_now();
  (void)Gateway::batch_put_transformation(*batch_, transformation);
}

void Touches::touch_all(std::vector<std::optional<models::Transformation>>& transformations) {
  for (auto& transformation : transformations) {
    if (transformation) touch(*transformation);
  }
}

void Touches::write(Gateway& gateway) {
  if (batch_->Count() > 0) gateway.write_touches(*batch_);
  batch_->Clear();
}

DbResult<void> save_snapshot_and_changed_asset(Gateway& gateway, models::Asset& asset, models::Snapshot& snapshot,
                                               Touches& touches) {
  auto stored = gateway.get_asset(asset.key);
  if (!stored) {
    touches.write(gateway);
    return std::unexpected(std::move(stored.error()));
  }
  // An asset deleted in the meantime is written again with the snapshot.
  const std::optional<models::Asset>& stored_asset = *stored;
  const bool unchanged = stored_asset && assets_equal(*stored_asset, asset);
  return gateway.save_snapshot_and_asset(snapshot, unchanged ? nullptr : &asset, &touches.batch());
}

}  // namespace tessary::db
