#pragma once
// Builds the reply to one request. Pure; the request loop's thread.

#include "proto/pictory.h"

#include <string>

#include "pictory/bridge/records.h"

namespace pictory {

inline constexpr const char* INVALID_FILE = "Invalid File";
inline constexpr const char* NO_BITMAP = "No bitmap info arrived from vxAPI";

// The media's own metadata (not the snapshot's size), with `url` = the
// request's input text unchanged.
pb::pictory::MediaInfo media_info(std::string url, const qk::vxapi::MediaData& media);

pb::pictory::ResponseEnvelope metadata_reply(pb::pictory::MediaInfo info);
pb::pictory::ResponseEnvelope error_reply(std::string message);

}  // namespace pictory
