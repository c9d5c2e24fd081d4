/*
 * Tests the logger's line format, the choice between journal and plain stream output, the NO_COLOR
 * check and installing only once. Each formatting case builds a fresh logger with make_logger over
 * an ANSI colour sink that writes into a temporary file. It logs one message with write_to and
 * compares the file's whole text; the journal test compares a "device:inode" text with fstat of a
 * descriptor.
 */
#include "tessary/log/log.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace tessary::log {
namespace {

using Sink = spdlog::sinks::ansicolor_sink<spdlog::details::console_nullmutex>;

// Owns a file opened by std::tmpfile and closes it on destruction; the sink is given the same
// FILE*, so the test reads back exactly what the logger wrote.
struct TempFile {
  std::FILE* file = std::tmpfile();
  ~TempFile() { std::fclose(file); }
  std::string contents() const {
    // Flush buffered output, then rewind, so the read starts at the first byte and sees every line
    // written so far.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
  }
};

TEST(logger, writes_target_level_and_message_coloured_by_level) {
  struct Case {
    spdlog::color_mode mode;
    Level level;
    std::string expected;
    Destination destination = Destination::Stream;
  };
  // Journal cases carry a per-level priority prefix and no colour, and stream cases are coloured
  // only when the sink's mode is always. Debug and Trace expect an empty file, so the logger built
  // here drops levels below Info.
  const Case cases[] = {
      {spdlog::color_mode::never, Level::Info, "<6>tessary::server: INFO - Server started\n", Destination::Journal},
      {spdlog::color_mode::never, Level::Warn, "<4>tessary::server: WARN - Server started\n", Destination::Journal},
      {spdlog::color_mode::never, Level::Error, "<3>tessary::server: ERROR - Server started\n", Destination::Journal},
      {spdlog::color_mode::never, Level::Debug, "", Destination::Journal},
      {spdlog::color_mode::never, Level::Info, "tessary::server: INFO - Server started\n"},
      {spdlog::color_mode::never, Level::Warn, "tessary::server: WARN - Server started\n"},
      {spdlog::color_mode::never, Level::Error, "tessary::server: ERROR - Server started\n"},
      {spdlog::color_mode::always, Level::Info, "\033[34mtessary::server: INFO - Server started\033[m\n"},
      {spdlog::color_mode::always, Level::Warn, "\033[33mtessary::server: WARN - Server started\033[m\n"},
      {spdlog::color_mode::always, Level::Error, "\033[31mtessary::server: ERROR - Server started\033[m\n"},
      {spdlog::color_mode::always, Level::Debug, ""},
      {spdlog::color_mode::never, Level::Trace, ""},
  };
  for (const auto& c : cases) {
    TempFile out;
    auto logger = make_logger(std::make_shared<Sink>(out.file, c.mode), c.destination);
    write_to(*logger, c.level, "tessary::server", "Server started");
    EXPECT_EQ(out.contents(), c.expected);
  }
}

TEST(logger, knows_the_journal_stream_by_device_and_inode_of_the_descriptor) {
  TempFile journal;
  TempFile other;
  struct stat status {};
  ASSERT_EQ(::fstat(::fileno(journal.file), &status), 0);
  // The journal stream is named by device and inode in decimal, joined by a colon; taking them
  // from fstat of this very file makes the one case that should match.
  const std::string names_it = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  const std::string other_inode = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino + 1);
  struct Case {
    std::optional<std::string> journal_stream;
    std::FILE* file;
    bool expected;
  };
  // Every mismatch must fail: another file, a neighbouring inode, an unset or empty value,
  // trailing text, a missing device part and a bare number.
  const Case cases[] = {
      {names_it, journal.file, true},
      {names_it, other.file, false},
      {other_inode, journal.file, false},
      {std::nullopt, journal.file, false},
      {"", journal.file, false},
      {names_it + "x", journal.file, false},
      {":" + std::to_string(status.st_ino), journal.file, false},
      {"12", journal.file, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.journal_stream.value_or("(unset)"));
    EXPECT_EQ(stream_is_journal(c.journal_stream ? c.journal_stream->c_str() : nullptr, ::fileno(c.file)), c.expected);
  }
}

TEST(logger, no_color_set_to_any_text_turns_colour_off) {
  // Unset or empty leaves colour on; any non-empty value, whatever it says, turns it off.
  EXPECT_TRUE(colour_allowed(nullptr));
  EXPECT_TRUE(colour_allowed(""));
  EXPECT_FALSE(colour_allowed("1"));
  EXPECT_FALSE(colour_allowed("yes"));
}

TEST(logger, installs_only_once) {
  ASSERT_TRUE(init_logger().has_value());
  const auto second = init_logger();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), LoggerError::AlreadyInstalled);
  // Drops every logger registered with spdlog, leaving its registry empty for whatever runs next.
  spdlog::drop_all();
}

}  // namespace
}  // namespace tessary::log
