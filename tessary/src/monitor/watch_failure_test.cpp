#include "tessary/src/monitor/watch_failure.h"

#include <gtest/gtest.h>

namespace tessary::monitor {
namespace {

TEST(watch_failure, reads_as_the_watchers_text_and_the_paths_it_concerns) {
  struct Case {
    WatchFailure failure;
    std::string expected;
  };
  const Case cases[] = {
      {{WatchFailureKind::PathNotFound, {}, {"/show/Media/Assets"}},
       "Input watch path is neither a file nor a directory. about [\"/show/Media/Assets\"]"},
      {{WatchFailureKind::NoPath, {}, {"/a", "/b"}}, "No path was found. about [\"/a\", \"/b\"]"},
      {{WatchFailureKind::WakeupSemaphore, {}, {}}, "Failed to create wakeup semaphore."},
      {WatchFailure::from_errno(ENOSPC, {"/x"}), "No space left on device about [\"/x\"]"},
  };
  for (const auto& [failure, expected] : cases) EXPECT_EQ(to_string(failure), expected);
}

TEST(watch_failure, debug_form_escapes_what_would_break_the_quoting_or_the_text) {
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {R"(/a\b)", R"("/a\\b")"},
      {R"(/say "hi")", R"("/say \"hi\"")"},
      {"/line\nbreak\ttab", R"("/line\nbreak\ttab")"},
      {"/bell\x07", R"("/bell\u{7}")"},
      {"/caf\xc3\xa9", "\"/caf\xc3\xa9\""},         // UTF-8 kept as it is
      {"/bad\xff\xc3", R"("/bad\xff\xc3")"},         // stray and truncated bytes escaped
      {"/over\xc0\xaf", R"("/over\xc0\xaf")"},       // an overlong slash is not UTF-8
      {"/sur\xed\xa0\x80", R"("/sur\xed\xa0\x80")"},  // nor is an encoded surrogate
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(debug_string(path), expected) << path;
}

}  // namespace
}  // namespace tessary::monitor
