#pragma once
// Stored records turned into the messages that carry them, and back: an
// asset into the MediaInfo clients see and the renderer's MediaInfo into the
// asset, a stored transformation into the Transformation sent to the renderer.
// Both directions of a mapping live here, so that a field added to one side
// is mapped on the other as well. Pure; any thread; never fail.

#include <cstddef>

#include "proto/pictory.h"
#include "proto/qk_data.h"

#include "tessary/db/models/model.h"

namespace tessary::db::models {

// Absent metadata gives zero, empty text, Unknown content, no alpha channel
// and hardware decoding supported.
proto::pictory::MediaInfo media_info_from_asset(const Asset& asset);
// Copies the renderer's metadata into `asset`, every field present (empty
// texts too); its key and dates stay. A content type this service does not
// know is stored as Unknown.
void apply_media_info(Asset& asset, const proto::pictory::MediaInfo& info);
// The length of media_info_from_asset(asset) encoded.
std::size_t media_info_bytes(const Asset& asset);

// The position is narrowed to the nearest 32-bit float; flip bits other than
// Vertical and Horizontal are ignored; alpha Disabled travels as Unknown.
proto::qk::data::Transformation transformation_message_from_record(const Transformation& transformation);

}  // namespace tessary::db::models
