#pragma once
// Media made at test time by the ffmpeg command line: one way to run it, and
// the files several tests make alike. Each maker answers with the path it
// wrote, or with the command that failed and what ffmpeg said; it prints
// nothing when it succeeds. Any thread; the caller owns the folder written to.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessary::testing {

// The path written, or the command and ffmpeg's own words on failure.
using Made = std::expected<std::filesystem::path, std::string>;

// `text` as one word of a POSIX shell command, whatever characters it holds
// (a NUL byte aside, which no command can carry).
std::string shell_quoted(std::string_view text);

// Runs `ffmpeg -nostdin -hide_banner -loglevel error -y <arguments>` through
// the shell. `arguments` is shell text that names its own output (quote paths
// with shell_quoted), so that it may also pipe ffmpeg's output elsewhere.
std::expected<void, std::string> run_ffmpeg(std::string_view arguments);

// Runs ffmpeg with `arguments` writing `output`, which is quoted here; a path
// holding a NUL byte is refused.
Made make_media(const std::filesystem::path& output, std::string_view arguments);

// A small JPEG: 64 × 48, one teal colour.
Made make_jpeg(const std::filesystem::path& output);

// A small PNG: 64 × 64 of ffmpeg's test pattern.
Made make_png(const std::filesystem::path& output);

// A short H.264 clip in yuv420p at 25 frames a second; `source` is the name
// of one of ffmpeg's generated pictures ("testsrc", "smptebars", ...).
struct Clip {
  int width = 640;
  int height = 360;
  int seconds = 2;
  std::string_view source = "testsrc";
};
Made make_h264_clip(const std::filesystem::path& output, const Clip& clip = {});

// A second of a sine tone, sound only.
Made make_tone(const std::filesystem::path& output);

}  // namespace tessary::testing
