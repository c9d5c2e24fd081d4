/*
 * Death tests: each runs fatal or end_process in a child process and checks the exit status and
 * what reached standard error.
 */
#include "diag/fatal.h"

#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

namespace diag {
namespace {

TEST(fatal_death_test, writes_the_message_and_ends_with_status_101) {
  EXPECT_EXIT(fatal("Time went backwards"), testing::ExitedWithCode(101), "^Time went backwards\n$");
}

TEST(fatal_death_test, ends_the_process_from_a_worker_thread_without_waiting_for_it) {
  EXPECT_EXIT(
      {
        std::thread worker([] { fatal("from a worker"); });
        worker.join();
      },
      testing::ExitedWithCode(101), "from a worker");
}

// Full buffering keeps the text unwritten until end_process flushes it on the way out.
TEST(end_process_death_test, flushes_what_was_buffered_before_ending) {
  EXPECT_EXIT(
      {
        static char buffer[256];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        std::fputs("buffered, not yet written", stderr);
        end_process(3);
      },
      testing::ExitedWithCode(3), "buffered, not yet written");
}

}  // namespace
}  // namespace diag
