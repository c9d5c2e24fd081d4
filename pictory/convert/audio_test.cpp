/*
 * Checks is_audio_file against paths that probe separators, hidden names, letter case and the
 * suffix rule.
 */
#include "audio.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace pictory {
namespace {

TEST(is_audio_file, tests_the_lowered_extension_for_an_audio_suffix) {
  // The suffix test makes "track.xwav" audio, and skipped trailing separators and "." let
  // "folder.wav/." count. A leading dot, a later extension or a trailing ".." do not count. An
  // extension with invalid UTF-8 is refused even though it ends in an audio suffix.
  const std::pair<const char*, bool> cases[] = {
      {"clip.MP3", true},
      {"a.Mid", true},
      {"track.xwav", true},
      {"/media/show/smid.smid", true},
      {"song.AIFF", true},
      {"voice.m4a", true},
      {"folder.mp3/", true},
      {"folder.wav/.", true},
      {"song.mp", false},
      {"archive.tar", false},
      {"no_dot_at_all", false},
      {".mp3", false},
      {"/media/.wav", false},
      {"clip.mp3.mov", false},
      {"trailing.mp3.", false},
      {"dir.mp3/clip", false},
      {"clip.mp3/..", false},
      {"/", false},
      {"", false},
      {"x.av", false},
      {"noise.\xFFmp3", false},
  };
  for (const auto& [path, audio] : cases) EXPECT_EQ(is_audio_file(path), audio) << path;
}

// Each extension is tried lower case under a folder and upper case as a bare name.
TEST(is_audio_file, recognises_every_audio_extension_in_any_case) {
  for (const char* extension :
       {"caf", "aac", "aifc", "aiff", "midi", "mp3", "m4a", "wav", "mpa", "wma", "mid", "aif"}) {
    EXPECT_TRUE(is_audio_file(std::string("/a/b.") + extension)) << extension;
    std::string upper(extension);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(is_audio_file("b." + upper)) << upper;
  }
}

}  // namespace
}  // namespace pictory
