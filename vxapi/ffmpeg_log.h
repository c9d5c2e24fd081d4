// FFmpeg's own complaints ("moov atom not found", decoding errors) on
// standard error. Where standard error is the journal, each line is written
// with the priority of its FFmpeg level, so that errors are filed as errors;
// elsewhere FFmpeg's own writer stays.
#pragma once

namespace vxapi::detail {

// Installs the journal writer as FFmpeg's log callback when standard error is
// the journal. FFmpeg's callback is the process's; any thread may call this,
// and calling it again changes nothing.
void route_ffmpeg_log_to_journal();

}  // namespace vxapi::detail
