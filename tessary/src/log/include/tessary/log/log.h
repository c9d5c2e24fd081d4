// The service's logger: one line per record on standard error,
// "target: LEVEL - message", no timestamp. Error, Warn and Info are written;
// debug() and trace() compile to nothing. On a colour terminal the whole line
// takes the level's colour.
//
// When standard error is the journal's stream (systemd names it in
// JOURNAL_STREAM), each line begins with its syslog priority ("<3>" errors,
// "<4>" warnings, "<6>" info, "<7>" debug), so the journal files every line at
// its level; elsewhere no prefix is written.
//
// Any thread may log. Before init_logger() (in unit tests, for instance) lines
// go to standard error in the same form, without colour.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
}  // namespace spdlog

namespace tessary::log {

enum class Level { Error, Warn, Info, Debug, Trace };

enum class LoggerError { AlreadyInstalled };

// Where a logger's lines go: a terminal, file or pipe, or the journal.
enum class Destination { Stream, Journal };
std::string_view to_string(LoggerError error);

// Installs the process logger on standard error with colour chosen by whether
// standard error is a colour terminal, and never when NO_COLOR is set to a
// non-empty value. Called once, by main, before anything else logs; a second
// call fails with AlreadyInstalled.
std::expected<void, LoggerError> init_logger();

// Whether the NO_COLOR convention (https://no-color.org) allows colour, given
// the variable's value or null when it is unset.
bool colour_allowed(const char* no_color);

// Whether `fd` is the journal's stream named by JOURNAL_STREAM's value
// ("<device>:<inode>", decimal), given null when the variable is unset.
bool stream_is_journal(const char* journal_stream, int fd);

// The syslog priority the journal reads at the start of a line of `level`.
std::string_view journal_prefix(Level level);

// journal_prefix(level) when standard error is the journal, else empty: for
// the lines written to standard error without the logger. Null-terminated.
std::string_view standard_error_prefix(Level level);

// Writes `line` and a line end to standard error in one write, outside the
// logger's format, after standard_error_prefix(level): for the few lines that
// must reach standard error whatever the logger does.
void write_plain_line(Level level, std::string_view line);

// A logger with the line format and colours of the service, writing to `sink`,
// with priority prefixes when `destination` is the journal. For tests that
// need to see the bytes.
std::shared_ptr<spdlog::logger> make_logger(std::shared_ptr<spdlog::sinks::sink> sink,
                                            Destination destination = Destination::Stream);

// "target: LEVEL - message"
std::string format_line(Level level, std::string_view target, std::string_view message);

void write(Level level, std::string_view target, std::string_view message);
void write_to(spdlog::logger& logger, Level level, std::string_view target, std::string_view message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}

// Below the service's maximum level: dropped before anything is formatted.
template <class... Args>
void debug(std::string_view, fmt::format_string<Args...>, Args&&...) {}

template <class... Args>
void trace(std::string_view, fmt::format_string<Args...>, Args&&...) {}

}  // namespace tessary::log
