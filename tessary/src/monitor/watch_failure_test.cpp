/*
 * Pins the text of to_string for each failure alternative, with and without paths, and checks that
 * from_errno keeps the operating system's message rather than the number.
 */
#include "tessary/monitor/watch_failure.h"

#include <gtest/gtest.h>

namespace tessary::monitor {
namespace {

TEST(watch_failure, reads_as_the_watchers_text_and_the_paths_it_concerns) {
  struct Case {
    WatchFailure failure;
    std::string expected;
  };
  // One case per alternative; the cases without paths show that nothing follows the message.
  const Case cases[] = {
      {{WatchFailure::PathNotFound{}, {"/show/Media/Assets"}},
       "Input watch path is neither a file nor a directory. about [\"/show/Media/Assets\"]"},
      {{WatchFailure::NoPath{}, {"/a", "/b"}}, "No path was found. about [\"/a\", \"/b\"]"},
      {{WatchFailure::WakeupSemaphore{}, {}}, "Failed to create wakeup semaphore."},
      {WatchFailure::from_errno(ENOSPC, {"/x"}), "No space left on device about [\"/x\"]"},
      {WatchFailure::from_errno(EMFILE, {}), "Too many open files"},
  };
  for (const auto& [failure, expected] : cases) EXPECT_EQ(to_string(failure), expected);
}

// An operating-system failure keeps the system's text, not its number.
TEST(watch_failure, from_an_errno_is_an_io_failure_with_the_systems_text) {
  const WatchFailure failure = WatchFailure::from_errno(ENOSPC, {"/x"});
  // Equality compares both the alternative with its data and the path list, so this checks the
  // kind, the text and the paths at once.
  EXPECT_TRUE(failure == (WatchFailure{WatchFailure::Io{"No space left on device"}, {"/x"}})) << to_string(failure);
}

TEST(watch_failure, quotes_each_path_so_that_it_reads_back_unambiguously) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // The escaping itself belongs to diag::debug_path; these cases pin it as it appears inside
  // to_string, one path per case.
  const Case cases[] = {
      {R"(/a\b)", R"("/a\\b")"},
      {R"(/say "hi")", R"("/say \"hi\"")"},
      {"/line\nbreak\ttab\x07", R"("/line\nbreak\ttab\u{7}")"},
      {"/caf\xc3\xa9 e\xcc\x81", "\"/caf\xc3\xa9 e\\u{301}\""},  // a combining accent shown as its code point
      {"/bad\xff\xc3", R"("/bad\xff\xc3")"},                     // bytes that are not UTF-8
  };
  for (const auto& [path, expected] : cases) {
    // NoPath with a single path keeps everything but the quoted path fixed; the raw path is
    // streamed on failure to show which case broke.
    EXPECT_EQ(to_string({WatchFailure::NoPath{}, {path}}), "No path was found. about [" + expected + "]") << path;
  }
}

}  // namespace
}  // namespace tessary::monitor
