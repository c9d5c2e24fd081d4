// What the pictures of an animated GIF after its first show.
#pragma once

#include "av_types.h"

namespace vxapi::detail {

// True when a picture of the GIF stream `stream` of `format`, as a player
// composes it on the screen, leaves a pixel that is not opaque: a used
// transparent colour, or the screen left uncovered where the file asks for
// it to be clear. Decodes from `first`, the stream's first packet, on; the
// reading position of `format` must be just after it, and is left where the
// search ended. Reads a bounded number of pictures and pixels.
bool gif_shows_through(AVFormatContext& format, int stream, const AVPacket& first);

}  // namespace vxapi::detail
