#include "tessary/db/models/asset.h"

#include <array>

#include "text/utf8.h"

#include "tessary/db/models/value_forms.h"

namespace tessary::db::models {
namespace {

constexpr std::array<std::string_view, 17> KEYS = {"key",
                                                   "url",
                                                   "width",
                                                   "height",
                                                   "fps",
                                                   "duration",
                                                   "num_audio_channel",
                                                   "codec_type",
                                                   "artist",
                                                   "title",
                                                   "rotation",
                                                   "media_type",
                                                   "supports_hw_decode",
                                                   "has_alpha",
                                                   "date_created",
                                                   "date_modified",
                                                   "date_last_accessed"};

// key, url and the three dates.
constexpr std::uint32_t REQUIRED = 1u << 0 | 1u << 1 | 1u << 14 | 1u << 15 | 1u << 16;

constexpr forms::StructShape SHAPE = {"struct Asset", "struct Asset with 17 elements", KEYS.data(), KEYS.size(),
                                      REQUIRED};

bool read_field(JsonReader& r, Asset& a, std::size_t index) {
  using namespace forms;
  const auto u32 = [&](std::optional<std::uint32_t>& field) {
    return read_optional(r, field, [&](std::uint32_t& v) { return read_integer(r, v, "u32"); });
  };
  const auto f32 = [&](std::optional<float>& field) {
    return read_optional(r, field, [&](float& v) { return read_f32(r, v, true); });
  };
  const auto text = [&](std::optional<std::string>& field) {
    return read_optional(r, field, [&](std::string& v) { return read_text(r, v, "a string"); });
  };
  const auto boolean = [&](std::optional<bool>& field) {
    return read_optional(r, field, [&](bool& v) { return forms::read_bool(r, v); });
  };
  switch (index) {
    case 0: return read_uuid(r, a.key);
    case 1: return read_text(r, a.url, "path string");
    case 2: return u32(a.width);
    case 3: return u32(a.height);
    case 4: return f32(a.fps);
    case 5: return f32(a.duration);
    case 6: return u32(a.num_audio_channel);
    case 7: return text(a.codec_type);
    case 8: return text(a.artist);
    case 9: return text(a.title);
    case 10: return read_optional(r, a.rotation, [&](std::int32_t& v) { return read_integer(r, v, "i32"); });
    case 11: return read_optional(r, a.media_type, [&](MediaType& v) { return read_enum(r, v, MEDIA_TYPE_NAMES); });
    case 12: return boolean(a.supports_hw_decode);
    case 13: return boolean(a.has_alpha);
    case 14: return read_integer(r, a.date_created, "u64");
    case 15: return read_integer(r, a.date_modified, "u64");
    default: return read_integer(r, a.date_last_accessed, "u64");
  }
}

}  // namespace

Asset Asset::create(Uuid key, std::string url, std::uint64_t now) {
  Asset asset;
  asset.key = key;
  asset.url = std::move(url);
  asset.date_created = now;
  asset.date_modified = now;
  asset.date_last_accessed = now;
  return asset;
}

std::string to_json(const Asset& a) {
  JsonWriter w(400 + a.url.size());
  const auto u32 = [&](const std::optional<std::uint32_t>& v) {
    forms::write_optional(w, v, [&](std::uint32_t x) { w.u64(x); });
  };
  const auto f32 = [&](const std::optional<float>& v) { forms::write_optional(w, v, [&](float x) { w.f32(x); }); };
  const auto text = [&](const std::optional<std::string>& v) {
    forms::write_optional(w, v, [&](const std::string& x) { w.string(x); });
  };
  const auto boolean = [&](const std::optional<bool>& v) {
    forms::write_optional(w, v, [&](bool x) { w.boolean(x); });
  };
  w.raw("{\"key\":");
  w.uuid(a.key);
  w.raw(",\"url\":");
  w.string(a.url);
  w.raw(",\"width\":");
  u32(a.width);
  w.raw(",\"height\":");
  u32(a.height);
  w.raw(",\"fps\":");
  f32(a.fps);
  w.raw(",\"duration\":");
  f32(a.duration);
  w.raw(",\"num_audio_channel\":");
  u32(a.num_audio_channel);
  w.raw(",\"codec_type\":");
  text(a.codec_type);
  w.raw(",\"artist\":");
  text(a.artist);
  w.raw(",\"title\":");
  text(a.title);
  w.raw(",\"rotation\":");
  forms::write_optional(w, a.rotation, [&](std::int32_t x) { w.i64(x); });
  w.raw(",\"media_type\":");
  forms::write_optional(w, a.media_type, [&](MediaType x) { w.string(name_of(x)); });
  w.raw(",\"supports_hw_decode\":");
  boolean(a.supports_hw_decode);
  w.raw(",\"has_alpha\":");
  boolean(a.has_alpha);
  w.raw(",\"date_created\":");
  w.u64(a.date_created);
  w.raw(",\"date_modified\":");
  w.u64(a.date_modified);
  w.raw(",\"date_last_accessed\":");
  w.u64(a.date_last_accessed);
  w.raw('}');
  return w.take();
}

std::expected<std::string, JsonError> serialize_asset(const Asset& asset) {
  if (!text::is_valid_utf8(asset.url)) {
    return std::unexpected(JsonError{"path contains invalid UTF-8 characters", 0, 0});
  }
  return to_json(asset);
}

std::expected<Asset, JsonError> parse_asset(std::string_view json) {
  JsonReader reader(json);
  Asset asset;
  if (!forms::read_struct(reader, SHAPE, [&](std::size_t i) { return read_field(reader, asset, i); }) ||
      !reader.finish()) {
    return std::unexpected(reader.take_error());
  }
  return asset;
}

}  // namespace tessary::db::models
