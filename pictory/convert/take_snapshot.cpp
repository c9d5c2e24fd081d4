/*
 * Runs one open, snapshot and close cycle against the renderer, records what each step yielded and
 * writes a line per outcome to `log`. A failed open ends the attempt with nothing. Once the media
 * is open, it is closed whatever the snapshot's outcome.
 */
#include "take_snapshot.h"

#include "diag/journal.h"
#include "audio.h"

namespace pictory {
namespace {

// `log` stands for standard error, which is the journal under systemd.
std::string_view error_prefix() { return diag::standard_error_prefix(diag::Priority::Error); }

}  // namespace

SnapshotAttempt take_snapshot(pictory::bridge::ThumbnailRenderer& renderer, const std::string& input,
                              const std::vector<pictory::bridge::EffectData>& effects, const SnapshotValues& values,
                              std::ostream& log) {
  SnapshotAttempt attempt;
  // The path alone decides audio, and the same flag goes to the open and skips the snapshot.
  const bool audio = is_audio_file(input);

  auto media = pictory::bridge::media_file_open(renderer, input, effects, audio);
  if (!media) {
    log << error_prefix() << "error opening media file: " << debug_string(media.error()) << '\n' << std::flush;
    return attempt;
  }

  if (!audio) {
    // The fit uses the opened media's own size and native rotation, so the caller's values never
    // supply them.
    const pictory::bridge::SnapshotParams params{
        .time = static_cast<double>(values.position),
        .width = values.width,
        .height = values.height,
        .insets = values.insets,
        .flip = values.flip,
        .rotation = values.rotation,
        .alpha = values.alpha,
        .png = false,
        .use_default_native_rotation = values.use_default_native_rotation,
        .native_rotation = media->rotation,
        .native_width = media->width,
        .native_height = media->height,
    };
    auto snapshot = pictory::bridge::media_file_snapshot(renderer, params);
    // A failed snapshot is logged but still falls through to the close.
    if (!snapshot) {
      log << error_prefix() << "error taking snapshot: " << debug_string(snapshot.error()) << '\n' << std::flush;
    } else {
      attempt.byte_count = snapshot->pixels.size();
      log << "snapshot is width=" << snapshot->width << ", height=" << snapshot->height
          << ", size=" << attempt.byte_count << '\n'
          << std::flush;
      attempt.snapshot = std::move(*snapshot);
    }
  }

  // The close runs before the media is moved into the attempt, on every path that opened it.
  pictory::bridge::media_file_close(renderer);
  attempt.media = std::move(*media);
  return attempt;
}

}  // namespace pictory
