#pragma once
// `Asset`: one media file and its metadata, stored as a JSON object of 17
// keys in a fixed order. Reading and writing are pure; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tessary/db/models/enums.h"
#include "tessary/db/models/json_error.h"
#include "tessary/db/models/uuid.h"

namespace tessary::db::models {

struct Asset {
  Uuid key;
  std::string url;
  // Filled together from the renderer's metadata; all absent on a new asset.
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<float> fps;
  std::optional<float> duration;
  std::optional<std::uint32_t> num_audio_channel;
  std::optional<std::string> codec_type;
  std::optional<std::string> artist;
  std::optional<std::string> title;
  std::optional<std::int32_t> rotation;
  std::optional<MediaType> media_type;
  std::optional<bool> supports_hw_decode;
  std::optional<bool> has_alpha;
  std::uint64_t date_created = 0;
  std::uint64_t date_modified = 0;
  std::uint64_t date_last_accessed = 0;

  // A new asset: no metadata, all three dates `now`.
  static Asset create(Uuid key, std::string url, std::uint64_t now);

  // Field by field; floats compare numerically (a NaN never equals) and the
  // url byte for byte.
  friend bool operator==(const Asset&, const Asset&) = default;
};

// The compact JSON text. The url is written as its bytes: callers that cannot
// vouch for it being UTF-8 use `serialize_asset`.
std::string to_json(const Asset& asset);
// As `to_json`, but refuses a url that is not UTF-8 ("path contains invalid
// UTF-8 characters", line and column 0), which could not be read back.
std::expected<std::string, JsonError> serialize_asset(const Asset& asset);
std::expected<Asset, JsonError> parse_asset(std::string_view json);

}  // namespace tessary::db::models
