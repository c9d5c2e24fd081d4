// The media makers write what ffprobe reads back as promised, at any path a
// file may have, and a failure says which command failed and why.

#include "testing/media.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <memory>
#include <string>

#include "testing/temp_folder.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

// ffprobe's description of the streams of `path`, one line each; empty when
// it cannot read the file.
std::string streams_of(const fs::path& path) {
  // popen runs this command through the shell, so the path goes through shell_quoted first; with
  // csv=p=0 each stream prints as one comma-separated line with no section name, such as
  // "png,video,64,64,rgb24".
  const std::string command =
      "ffprobe -v error -show_entries stream=codec_name,codec_type,width,height,pix_fmt -of csv=p=0 " +
      shell_quoted(path.native());
  // pclose is the deleter, so the child is closed and waited for on every return; a failed popen
  // gives the empty text.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return {};
  // Reads in 256-byte chunks until fread returns 0.
  std::string text;
  char chunk[256];
  while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe.get())) text.append(chunk, got);
  return text;
}

TEST(media, each_maker_writes_the_file_ffprobe_reads_as_promised) {
  struct Case {
    const char* name;
    std::function<Made(const fs::path&)> make;
    const char* streams;
  };
  const Case cases[] = {
      {"small.jpg", [](const fs::path& path) { return make_jpeg(path); }, "mjpeg,video,64,48,yuvj420p\n"},
      {"small.png", [](const fs::path& path) { return make_png(path); }, "png,video,64,64,rgb24\n"},
      {"clip.mp4", [](const fs::path& path) { return make_h264_clip(path); }, "h264,video,640,360,yuv420p\n"},
      {"bars.mp4",
       [](const fs::path& path) { return make_h264_clip(path, {.width = 320, .height = 240, .source = "smptebars"}); },
       "h264,video,320,240,yuv420p\n"},
      {"tone.wav", [](const fs::path& path) { return make_tone(path); }, "pcm_s16le,audio\n"},
  };
  TempFolder folder("media-test");
  for (const Case& c : cases) {
    // The cases share one loop, so the trace labels any failure with the file name of its case.
    SCOPED_TRACE(c.name);
    const auto made = c.make(folder / c.name);
    // ASSERT ends the test at the first maker that fails; its error text names the command.
    ASSERT_TRUE(made) << made.error();
    // On success the result holds the path written, which must be the path asked for.
    EXPECT_EQ(*made, folder / c.name);
    EXPECT_EQ(streams_of(*made), c.streams);
  }
}

TEST(media, a_path_the_shell_would_read_otherwise_is_written_as_it_is) {
  TempFolder folder("media-test");
  // A single quote, double quotes, $HOME, backticks and a newline would each change the command or
  // the file name if the shell read them unquoted.
  for (const std::string name : {"it's.png", "a \"quoted\" $HOME `name`.png", "two\nlines.png", "'.png"}) {
    SCOPED_TRACE(name);
    const auto made = make_png(folder / name);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(streams_of(folder / name), "png,video,64,64,rgb24\n");
  }
  // Nothing was written anywhere else.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 4);
}

TEST(media, a_failure_names_the_command_and_gives_ffmpegs_words) {
  TempFolder folder("media-test");
  // no_such_source is no lavfi filter, so ffmpeg exits with a failure status.
  const auto made = make_media(folder / "never.png", "-f lavfi -i no_such_source -frames:v 1");
  ASSERT_FALSE(made);
  // The error begins with the whole command line, the output path single-quoted, then "failed
  // (status ".
  EXPECT_TRUE(
      made.error().starts_with("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i no_such_source "
                               "-frames:v 1 '" +
                               (folder / "never.png").string() + "' failed (status "))
      << made.error();
  EXPECT_NE(made.error().find("No such filter: 'no_such_source'"), std::string::npos) << made.error();
  // A failed run leaves no file behind.
  EXPECT_FALSE(fs::exists(folder / "never.png"));
}

TEST(media, a_path_holding_a_nul_byte_is_refused_before_anything_runs) {
  TempFolder folder("media-test");
  // The (pointer, 17) constructor keeps the NUL that a plain literal would stop at; 17 = 7 for
  // "/before" + 1 for the NUL + 9 for "after.png".
  const fs::path cut = folder.path().native() + std::string("/before\0after.png", 17);
  const auto made = make_jpeg(cut);
  ASSERT_FALSE(made);
  // The message shows the path only up to the NUL byte.
  EXPECT_EQ(made.error(), "refused to make media at a path that holds a NUL byte: " + (folder / "before").string());
  // The folder is still empty, so no command ran.
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace
}  // namespace tessary::testing
