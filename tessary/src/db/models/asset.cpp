/*
 * Describes Asset's JSON form as a table of 17 keys, each bound to a member with a kind and a
 * REQUIRED or OPTIONAL mark, and converts an Asset to and from that JSON through the shared record
 * reader and writer. create starts an asset with no metadata. to_json writes the record directly.
 * serialize_asset checks the url before writing. parse_asset reads one record and then calls
 * finish on the reader, failing if either step fails.
 */
#include "tessary/db/models/asset.h"

#include "text/utf8.h"

#include "record_table.h"

namespace tessary::db::models {

// The url and the three dates are REQUIRED; every metadata key in between is OPTIONAL and maps to
// a std::optional member.
template <>
struct forms::Record<Asset> {
  using T = Asset;
  static constexpr std::string_view name = "Asset";
  // Everything between url and the dates is the renderer's metadata, absent
  // until a first render.
  // clang-format off
  static constexpr auto fields = std::make_tuple(
      field<kind::Uuid>("key", &T::key, REQUIRED),
      field<kind::Path>("url", &T::url, REQUIRED),
      field<kind::Integer>("width", &T::width, OPTIONAL),
      field<kind::Integer>("height", &T::height, OPTIONAL),
      field<kind::F32>("fps", &T::fps, OPTIONAL),
      field<kind::F32>("duration", &T::duration, OPTIONAL),
      field<kind::Integer>("num_audio_channel", &T::num_audio_channel, OPTIONAL),
      field<kind::Text>("codec_type", &T::codec_type, OPTIONAL),
      field<kind::Text>("artist", &T::artist, OPTIONAL),
      field<kind::Text>("title", &T::title, OPTIONAL),
      field<kind::Integer>("rotation", &T::rotation, OPTIONAL),
      field<kind::Enum<MEDIA_TYPE_NAMES>>("media_type", &T::media_type, OPTIONAL),
      field<kind::Bool>("supports_hw_decode", &T::supports_hw_decode, OPTIONAL),
      field<kind::Bool>("has_alpha", &T::has_alpha, OPTIONAL),
      field<kind::Integer>("date_created", &T::date_created, REQUIRED),
      field<kind::Integer>("date_modified", &T::date_modified, REQUIRED),
      field<kind::Integer>("date_last_accessed", &T::date_last_accessed, REQUIRED));
  // clang-format on
};

Asset Asset::create(Uuid key, std::string url, std::uint64_t now) {
  Asset asset;
  asset.key = key;
  asset.url = std::move(url);
  asset.date_created = now;
  asset.date_modified = now;
  asset.date_last_accessed = now;
  return asset;
}

std::string to_json(const Asset& asset) {
  // The writer is given the url's length plus a fixed 400, so a 30-byte url gives 430.
  JsonWriter w(400 + asset.url.size());
  forms::write_record(w, asset);
  return w.take();
}

std::expected<std::string, JsonError> serialize_asset(const Asset& asset) {
  // The url is checked before anything is written, because to_json copies its bytes as they are.
  // Line and column 0 mark an error that came from this check rather than from parsing.
  if (!text::is_valid_utf8(asset.url)) {
    return std::unexpected(JsonError{"path contains invalid UTF-8 characters", 0, 0});
  }
  return to_json(asset);
}

std::expected<Asset, JsonError> parse_asset(std::string_view json) {
  JsonReader reader(json);
  Asset asset;
  // Short-circuits, so finish runs only after a complete record. Text left after the record also
  // fails, and both failures take their message from the reader.
  if (!forms::read_record(reader, asset) || !reader.finish()) {
    return std::unexpected(reader.take_error());
  }
  return asset;
}

}  // namespace tessary::db::models
