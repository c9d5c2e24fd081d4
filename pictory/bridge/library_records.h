#pragma once
// Conversions between the bridge records and the rendering library's records.
// Called by the renderer wrapper on the request loop's thread.

#include "vxapi/vxapi.h"

#include <expected>
#include <string>
#include <vector>

#include "records.h"

namespace pictory::bridge {

// The library's effect list; variable kinds map Int, Float, Color, Direction
// to themselves and Double to Float; an unknown kind becomes Int with no value.
std::vector<vxEffect> to_library_effects(const std::vector<EffectData>& effects);

// The library's media record with the values the wrapper presets before an open.
vxMediaData preset_media_data();

// Copies the library's media record field by field; fails with a text naming
// the field when one of its texts is not valid UTF-8.
std::expected<MediaData, std::string> from_library_media(vxMediaData&& media);

}  // namespace pictory::bridge
