#pragma once
// Stored records turned into the messages that carry them: an asset into the
// MediaInfo clients see, a stored transformation into the Transformation sent
// to the renderer. Pure; any thread; never fail.

#include <cstddef>

#include "proto/pictory.h"
#include "proto/qk_data.h"

#include "tessary/db/models/model.h"

namespace tessary::db::models {

// Absent metadata gives zero, empty text, Unknown content, no alpha channel
// and hardware decoding supported.
proto::pictory::MediaInfo media_info_from_asset(const Asset& asset);
// The length of media_info_from_asset(asset) encoded.
std::size_t media_info_bytes(const Asset& asset);

// The position is narrowed to the nearest 32-bit float; flip bits other than
// Vertical and Horizontal are ignored; alpha Disabled travels as Unknown.
proto::qk::data::Transformation transformation_message_from_record(const Transformation& transformation);

}  // namespace tessary::db::models
