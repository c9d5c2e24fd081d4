/*
 * Maps the service's levels onto spdlog and builds a logger that prints lines already formatted
 * here. make_logger sets the colours and a pattern holding only the message, with an optional
 * priority prefix. init_logger registers that logger under the name "tessary" as spdlog's default.
 * write sends each record through write_to when that named logger is the default, and otherwise
 * writes a plain line to standard error itself, so records logged before init_logger keep the same
 * format without colour.
 */
#include "tessary/log/log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "diag/journal.h"

namespace tessary::log {
namespace {

constexpr std::string_view LOGGER_NAME = "tessary";

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
  }
  // Reached only for a value outside the enumeration; such a record is treated as info.
  return spdlog::level::info;
}

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

diag::Priority to_priority(Level level) {
  switch (level) {
    case Level::Error: return diag::Priority::Error;
    case Level::Warn: return diag::Priority::Warning;
    case Level::Info: return diag::Priority::Info;
    case Level::Debug:
    case Level::Trace: return diag::Priority::Debug;
  }
  return diag::Priority::Info;
}

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::err:
    // spdlog's critical has no level of its own here and is reported as an error; off and anything
    // else fall back to Info.
    case spdlog::level::critical: return Level::Error;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::trace: return Level::Trace;
    default: return Level::Info;
  }
}

// The "%*" of the pattern: the line's syslog priority, which the journal
// reads off the front of each line of a stream it receives.
class PriorityFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& message, const std::tm&, spdlog::memory_buf_t& out) override {
    // For example, an err record gets journal_prefix(Level::Error), the "<3>" the journal reads as
    // an error.
    const std::string_view prefix = journal_prefix(from_spdlog(message.level));
    out.append(prefix.data(), prefix.data() + prefix.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<PriorityFlag>(); }
};

// spdlog's default colours are bold or green; the service's are plain
// foreground colours, set on whichever colour sink is in use.
template <class ColourSink>
void set_level_colours(ColourSink& sink) {
  // Plain ANSI foreground codes: red, yellow, blue, cyan and magenta, from error down to trace.
  sink.set_color(spdlog::level::err, "\033[31m");
  sink.set_color(spdlog::level::warn, "\033[33m");
  sink.set_color(spdlog::level::info, "\033[34m");
  sink.set_color(spdlog::level::debug, "\033[36m");
  sink.set_color(spdlog::level::trace, "\033[35m");
}

}  // namespace

std::string_view to_string(LoggerError error) {
  switch (error) {
    case LoggerError::AlreadyInstalled:
      return "attempted to set a logger after the logging system was already initialized";
  }
  return {};
}

bool stream_is_journal(const char* journal_stream, int fd) { return diag::stream_is_journal(journal_stream, fd); }

std::string_view journal_prefix(Level level) { return diag::journal_prefix(to_priority(level)); }

std::string_view standard_error_prefix(Level level) { return diag::standard_error_prefix(to_priority(level)); }

void write_plain_line(Level level, std::string_view line) {
  // One write, so that the line is not interleaved with another thread's.
  const std::string text = std::string(standard_error_prefix(level)) + std::string(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::shared_ptr<spdlog::logger> make_logger(std::shared_ptr<spdlog::sinks::sink> sink, Destination destination) {
  using ColourSink = spdlog::sinks::ansicolor_sink<spdlog::details::console_nullmutex>;
  using ColourSinkMt = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
  // The mutex-locked sink from init_logger and the unlocked one a test may pass are different
  // types, so each is tried. Any other sink gets no colours.
  if (auto* colour = dynamic_cast<ColourSink*>(sink.get())) set_level_colours(*colour);
  if (auto* colour = dynamic_cast<ColourSinkMt*>(sink.get())) set_level_colours(*colour);
  auto logger = std::make_shared<spdlog::logger>(std::string(LOGGER_NAME), std::move(sink));
  // The line is formatted by write_to(); %^...%$ makes the colour span all of it.
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<PriorityFlag>('*');
  // The priority sits before %^ so the prefix stays outside the coloured span. For example, a
  // journal error line begins "<3>" and then the coloured "target: ERROR - message".
  formatter->set_pattern(destination == Destination::Journal ? "%*%^%v%$" : "%^%v%$");
  logger->set_formatter(std::move(formatter));
  // Info is the lowest level kept, so should_log in write_to refuses debug and trace records even
  // when they reach a logger built here.
  logger->set_level(spdlog::level::info);
  // Trace is the lowest level, so every record is flushed as soon as it is written.
  logger->flush_on(spdlog::level::trace);
  return logger;
}

bool colour_allowed(const char* no_color) { return no_color == nullptr || *no_color == '\0'; }

std::expected<void, LoggerError> init_logger() {
  // The name lookup is what makes a second call fail, rather than registering a second logger
  // under the same name.
  if (spdlog::get(std::string(LOGGER_NAME))) return std::unexpected(LoggerError::AlreadyInstalled);
  // Automatic mode lets spdlog colour only when standard error is a terminal that supports colour;
  // a non-empty NO_COLOR forces never.
  const auto mode = colour_allowed(std::getenv("NO_COLOR")) ? spdlog::color_mode::automatic : spdlog::color_mode::never;
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  const auto destination =
      stream_is_journal(std::getenv("JOURNAL_STREAM"), STDERR_FILENO) ? Destination::Journal : Destination::Stream;
  auto logger = make_logger(std::move(sink), destination);
  spdlog::register_logger(logger);
  spdlog::set_default_logger(std::move(logger));
  return {};
}

std::string format_line(Level level, std::string_view target, std::string_view message) {
  return fmt::format("{}: {} - {}", target, level_text(level), message);
}

void write_to(spdlog::logger& logger, Level level, std::string_view target, std::string_view message) {
  const auto spdlog_level = to_spdlog(level);
  // Checked first so that a record the logger would drop is never formatted.
  if (!logger.should_log(spdlog_level)) return;
  logger.log(spdlog_level, "{}", format_line(level, target, message));
}

void write(Level level, std::string_view target, std::string_view message) {
  // Dropped here as well, so debug and trace never reach even the plain fallback.
  if (level == Level::Debug || level == Level::Trace) return;
  spdlog::logger* installed = spdlog::default_logger_raw();
  // spdlog has a default logger of its own before init_logger runs; only the one registered under
  // LOGGER_NAME gets the record, and anything else leads to the plain line below.
  if (installed != nullptr && installed->name() == LOGGER_NAME) {
    write_to(*installed, level, target, message);
    return;
  }
  // A reader of standard error that has gone is no reason to fail the caller.
  write_plain_line(level, format_line(level, target, message));
}

}  // namespace tessary::log
