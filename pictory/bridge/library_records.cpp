/*
 * Converts bridge records to and from the rendering library's records. Effect lists go out with
 * each variable's kind translated and only its used floats copied. The media record comes back
 * with its three texts checked as UTF-8 before they are moved into a MediaData, and
 * preset_media_data supplies the record handed to the library for an open.
 */
#include "library_records.h"

#include "text/utf8.h"

namespace pictory::bridge {
namespace {

// Kinds 0, 1 and 3 keep their code and first float, 4 is sent as Float with its first float, and 2
// is sent as Color with all four floats. Any other code becomes Int and its value stays zero. The
// library's label slot takes `unused`.
vxEffectVariable to_library_variable(const EffectVariableData& variable) {
  vxEffectVariable out;  // zero-filled, empty strings
  out.name = variable.name;
  out.label = variable.unused;
  out.description = variable.description;
  switch (variable.kind) {
    case 0:
    case 1:
    case 3:
      out.kind = variable.kind;
      out.value[0] = variable.value[0];
      break;
    case 4:  // the library has no double kind: doubles travel as floats
      out.kind = vxEffectVariableFloat;
      out.value[0] = variable.value[0];
      break;
    case 2:
      out.kind = vxEffectVariableColor;
      for (int i = 0; i < 4; ++i) out.value[i] = variable.value[i];
      break;
    default: out.kind = vxEffectVariableInt; break;
  }
  return out;
}

// Takes ownership of the text and gives it back on success. On failure the error text carries the
// offset of the first bad byte, so a title whose fourth byte is invalid reports byte 3.
std::expected<std::string, std::string> checked_text(std::string&& text, const char* field) {
  if (const auto at = text::first_invalid_utf8(text))
    return std::unexpected("invalid utf-8 in media " + std::string(field) + " at byte " + std::to_string(*at));
  return std::move(text);
}

}  // namespace

// Yields one library effect per input effect, in the same order, each with its variables converted
// one by one.
std::vector<vxEffect> to_library_effects(const std::vector<EffectData>& effects) {
  std::vector<vxEffect> out;
  out.reserve(effects.size());
  for (const auto& effect : effects) {
    vxEffect& e = out.emplace_back();
    e.name = effect.name;
    e.render_id = effect.render_id;
    e.uuid = effect.uuid;
    e.behavior_description = effect.behavior_description;
    e.category = effect.category;
    e.variables.reserve(effect.variables.size());
    for (const auto& variable : effect.variables) e.variables.push_back(to_library_variable(variable));
  }
  return out;
}

vxMediaData preset_media_data() {
  vxMediaData media;
  media.width = 0;
  media.height = 0;
  media.fps = 0;
  media.duration = 0;
  media.num_audio_channels = 0;
  media.rotation = 0;
  media.content_type = 0;
  media.supports_hw_decode = true;
  media.has_alpha_channel = false;
  return media;
}

// Checks codec, then artist, then title, and returns the first failure, so a bad codec hides a bad
// title. The texts are moved out of `media`.
std::expected<MediaData, std::string> from_library_media(vxMediaData&& media) {
  auto codec = checked_text(std::move(media.codec), "codec");
  if (!codec) return std::unexpected(codec.error());
  auto artist = checked_text(std::move(media.artist), "artist");
  if (!artist) return std::unexpected(artist.error());
  auto title = checked_text(std::move(media.title), "title");
  if (!title) return std::unexpected(title.error());
  return MediaData{
      .width = media.width,
      .height = media.height,
      .fps = media.fps,
      .duration = media.duration,
      .num_audio_channels = media.num_audio_channels,
      .codec = std::move(*codec),
      .artist = std::move(*artist),
      .title = std::move(*title),
      .rotation = media.rotation,
      .content_type = media.content_type,
      .supports_hw_decode = media.supports_hw_decode,
      .has_alpha_channel = media.has_alpha_channel,
  };
}

}  // namespace pictory::bridge
