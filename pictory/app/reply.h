#pragma once
// Builds the reply to one request. Pure; the request loop's thread.

#include "proto/pictory.h"

#include <string>

#include "bridge/records.h"

namespace pictory {

inline constexpr const char* INVALID_FILE = "Invalid File";
inline constexpr const char* NO_BITMAP = "No bitmap info arrived from vxAPI";

// The media's own metadata (not the snapshot's size), with `url` = the
// request's input text unchanged.
proto::pictory::MediaInfo media_info(std::string url, const pictory::bridge::MediaData& media);

proto::pictory::ResponseEnvelope metadata_reply(proto::pictory::MediaInfo info);
proto::pictory::ResponseEnvelope error_reply(std::string message);

}  // namespace pictory
