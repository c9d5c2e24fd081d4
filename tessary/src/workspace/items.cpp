#include "tessary/workspace/items.h"

#include "proto/codec.h"

#include "tessary/db/models/convert.h"

namespace tessary::workspace {

namespace models = db::models;

namespace {

proto::tessary::Item with_code(const models::Uuid& uuid, int code) {
  proto::tessary::Item item;
  item.uuid = models::to_string(uuid);
  item.state = proto::tessary::Item::ErrorCode{code};
  return item;
}

proto::tessary::Item pending(const models::Uuid& uuid) {
  proto::tessary::Item item;
  item.uuid = models::to_string(uuid);
  item.state = proto::tessary::Item::Pending{};
  return item;
}

proto::tessary::Item with_media(const models::Uuid& uuid, const models::Asset& asset, const std::string& snapshot_url) {
  proto::tessary::Item item;
  item.uuid = models::to_string(uuid);
  proto::tessary::MediaDetails details;
  details.metadata = models::media_info_from_asset(asset);
  details.snapshot_url = snapshot_url;
  item.state = std::move(details);
  return item;
}

std::size_t varint_bytes(std::size_t value) {
  std::size_t bytes = 1;
  for (; value >= 0x80; value >>= 7) ++bytes;
  return bytes;
}

// A length-delimited field (a string or a message that is present) of
// `payload` bytes. Every field on the way from a list to its items' details
// is numbered below 16, so its tag is one byte.
std::size_t delimited_field_bytes(std::size_t payload) { return 1 + varint_bytes(payload) + payload; }

// An item in a list: its uuid's hyphenated text, then the state's field.
constexpr std::size_t UUID_TEXT_BYTES = 36;
std::size_t listed_item_with_state(std::size_t state_payload) {
  return delimited_field_bytes(delimited_field_bytes(UUID_TEXT_BYTES) + delimited_field_bytes(state_payload));
}

// An Int32Value holding the code: positive, so a plain varint after its tag.
std::size_t coded_item_bytes(int code) {
  return listed_item_with_state(1 + varint_bytes(static_cast<std::size_t>(code)));
}
// An Empty.
std::size_t pending_item_bytes() { return listed_item_with_state(0); }

// MediaDetails: the details as a message, and the url as a StringValue,
// present even when empty; an empty value is not written inside it.
std::size_t media_item_bytes(std::size_t media_info_bytes, std::size_t url_bytes) {
  const std::size_t url_value = url_bytes == 0 ? 0 : delimited_field_bytes(url_bytes);
  return listed_item_with_state(delimited_field_bytes(media_info_bytes) + delimited_field_bytes(url_value));
}

}  // namespace

std::size_t listed_item_bytes(const proto::tessary::Item& item) {
  return delimited_field_bytes(proto::encoded_len(item));
}

std::size_t listed_item_bytes(const db::ListedReference& listed) {
  // The rules of item_for_reference, on sizes instead of records.
  if (!listed.snapshot) return coded_item_bytes(ITEM_NOT_READY);
  switch (listed.snapshot->state) {
    case models::SnapshotState::Scheduled: return pending_item_bytes();
    case models::SnapshotState::Failed: return coded_item_bytes(ITEM_NOT_READY);
    case models::SnapshotState::Finished: break;
  }
  if (!listed.snapshot->url_bytes) {
    return coded_item_bytes(listed.media_info_bytes ? ITEM_FINISHED_WITHOUT_URL : ITEM_ASSET_MISSING_NO_URL);
  }
  if (!listed.media_info_bytes) return coded_item_bytes(ITEM_ASSET_MISSING);
  return media_item_bytes(*listed.media_info_bytes, *listed.snapshot->url_bytes);
}

std::size_t smallest_listed_item_bytes() {
  static const std::size_t bytes = listed_item_bytes(pending(models::Uuid::nil()));
  return bytes;
}

proto::tessary::Item item_for_reference(const models::Uuid& reference_uuid, const models::Snapshot* snapshot,
                                        const models::Asset* asset) {
  if (snapshot == nullptr) return with_code(reference_uuid, ITEM_NOT_READY);
  switch (snapshot->state) {
    case models::SnapshotState::Scheduled: return pending(reference_uuid);
    case models::SnapshotState::Failed: return with_code(reference_uuid, ITEM_NOT_READY);
    case models::SnapshotState::Finished: break;
  }
  if (!snapshot->url) {
    return with_code(reference_uuid, asset != nullptr ? ITEM_FINISHED_WITHOUT_URL : ITEM_ASSET_MISSING_NO_URL);
  }
  if (asset == nullptr) return with_code(reference_uuid, ITEM_ASSET_MISSING);
  return with_media(reference_uuid, *asset, *snapshot->url);
}

proto::tessary::Item item_for_snapshot(const models::Uuid& reference_uuid, const models::Snapshot& snapshot,
                                       const models::Asset& asset) {
  switch (snapshot.state) {
    case models::SnapshotState::Scheduled: return pending(reference_uuid);
    case models::SnapshotState::Failed: return with_code(reference_uuid, ITEM_NOT_READY);
    case models::SnapshotState::Finished: break;
  }
  if (!snapshot.url) return with_code(reference_uuid, ITEM_FINISHED_WITHOUT_URL);
  return with_media(reference_uuid, asset, *snapshot.url);
}

ItemListing build_items(const std::vector<models::Reference>& references, const std::vector<models::Asset>& assets,
                        const std::vector<models::Snapshot>& snapshots, std::size_t byte_limit) {
  // The lists outlive the maps: records are looked up where they lie, not copied.
  std::unordered_map<models::Uuid, const models::Asset*, db::UuidHash> asset_map;
  asset_map.reserve(assets.size());
  for (const auto& asset : assets) asset_map.emplace(asset.key, &asset);
  std::unordered_map<db::SnapshotPair, const models::Snapshot*, db::SnapshotPairHash> snapshot_map;
  snapshot_map.reserve(snapshots.size());
  for (const auto& snapshot : snapshots) {
    snapshot_map.emplace(db::SnapshotPair{snapshot.asset_uuid, snapshot.transformation_uuid}, &snapshot);
  }
  std::vector<proto::tessary::Item> items;
  items.reserve(references.size());
  std::size_t bytes = 0;
  for (const auto& reference : references) {
    const auto snapshot = snapshot_map.find(db::SnapshotPair{reference.asset_uuid, reference.transformation_uuid});
    const auto asset = asset_map.find(reference.asset_uuid);
    items.push_back(item_for_reference(reference.key, snapshot == snapshot_map.end() ? nullptr : snapshot->second,
                                       asset == asset_map.end() ? nullptr : asset->second));
    bytes += listed_item_bytes(items.back());
    if (bytes > byte_limit) {
      // Going on would only make a reply that no reader takes.
      const std::size_t rest = references.size() - items.size();
      return ListingTooBig{bytes + rest * smallest_listed_item_bytes()};
    }
  }
  return items;
}

}  // namespace tessary::workspace
