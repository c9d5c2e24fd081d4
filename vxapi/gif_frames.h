// Whether the pictures of a GIF, composed as a player composes them, leave
// anything clear beneath.
#pragma once

#include "av_types.h"

namespace vxapi::detail {

// True when `screen`, a GIF picture as FFmpeg composes it (BGRA), leaves a
// pixel that is not opaque.
bool screen_shows_through(const AVFrame& screen);

// True when a picture of the GIF stream `stream` of `format`, as a player
// composes it on the screen, leaves a pixel that is not opaque: a used
// transparent colour, or the screen left uncovered where the file asks for
// it to be clear. Decodes from `first`, the stream's first packet, on; the
// reading position of `format` must be just after it, and is left where the
// search ended. Reads a bounded number of pictures and pixels.
bool gif_shows_through(AVFormatContext& format, int stream, const AVPacket& first);

}  // namespace vxapi::detail
