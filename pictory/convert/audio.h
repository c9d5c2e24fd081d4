#pragma once
// Decides from a media path alone whether pictory treats it as audio (opened
// for metadata only, never rendered). Pure; any thread.

#include <array>
#include <string_view>

namespace pictory {

inline constexpr std::array<std::string_view, 12> AUDIO_EXTENSIONS = {"caf", "aac", "aifc", "aiff", "midi", "mp3",
                                                                      "m4a", "wav", "mpa",  "wma",  "mid",  "aif"};

// True when the extension of the path's final component, in ASCII lower case,
// ends with one of AUDIO_EXTENSIONS (a suffix test: "xmp3" counts). An
// extension that is not valid UTF-8 is never audio.
bool is_audio_file(std::string_view path);

}  // namespace pictory
