/*
 * Builds ffmpeg command lines for test media and runs them through popen, with ffmpeg's standard
 * error merged into the stream read back. run_ffmpeg gathers everything the command printed and,
 * on a nonzero pclose status, turns that status and the text into the error. Each maker builds
 * lavfi input arguments and hands them to make_media, which appends the shell-quoted output path.
 */
#include "testing/media.h"

#include <stdio.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tessary::testing {
namespace {

// Lets the unique_ptr pclose the stream on an early return; run_ffmpeg releases it before its own
// pclose so the status is read exactly once.
struct ClosePipe {
  void operator()(FILE* pipe) const { ::pclose(pipe); }
};

// A status of -1 means pclose itself failed and errno says why; any other status is decoded with
// the wait macros.
std::string how_it_ended(int status) {
  if (status == -1) return std::string("its end was not seen: ") + std::strerror(errno);
  if (WIFEXITED(status)) return "status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

}  // namespace

std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    // A single quote cannot stand inside single quotes: end them, give the
    // quote escaped, and open them again.
    if (c == '\'') {
      // For example, it's becomes 'it'\''s', which the shell reads back as the single word it's.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::expected<void, std::string> run_ffmpeg(std::string_view arguments) {
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + std::string(arguments);
  // The shell would read the command only up to the NUL.
  if (command.find('\0') != std::string::npos) {
    return std::unexpected("refused to run a command that holds a NUL byte: " + command.substr(0, command.find('\0')));
  }
  // ffmpeg's complaints come back with the failure instead of landing in the
  // test's output when all went well.
  const std::string script = "exec 2>&1 </dev/null; " + command;
  std::unique_ptr<FILE, ClosePipe> pipe(::popen(script.c_str(), "r"));
  if (!pipe) return std::unexpected("could not run " + command + ": " + std::strerror(errno));
  std::string said;
  char chunk[4096];
  // Reads until end of file, that is until ffmpeg closes its output, before pclose waits on it.
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) said.append(chunk, got);
  const int status = ::pclose(pipe.release());
  if (status == 0) return {};
  while (!said.empty() && said.back() == '\n') said.pop_back();
  return std::unexpected(command + " failed (" + how_it_ended(status) + ")" + (said.empty() ? "" : ":\n" + said));
}

Made make_media(const std::filesystem::path& output, std::string_view arguments) {
  const std::string& path = output.native();
  if (path.find('\0') != std::string::npos) {
    return std::unexpected("refused to make media at a path that holds a NUL byte: " + path.substr(0, path.find('\0')));
  }
  // The quoted path comes last, so ffmpeg takes it as its output file.
  auto ran = run_ffmpeg(std::string(arguments) + " " + shell_quoted(path));
  if (!ran) return std::unexpected(std::move(ran.error()));
  return output;
}

Made make_jpeg(const std::filesystem::path& output) {
  return make_media(output, "-f lavfi -i color=c=teal:s=64x48 -frames:v 1");
}

Made make_png(const std::filesystem::path& output) {
  return make_media(output, "-f lavfi -i testsrc=size=64x64 -frames:v 1");
}

Made make_h264_clip(const std::filesystem::path& output, const Clip& clip) {
  // With the default Clip this gives "testsrc=size=640x360:rate=25".
  const std::string source =
      std::string(clip.source) + "=size=" + std::to_string(clip.width) + "x" + std::to_string(clip.height) + ":rate=25";
  return make_media(output,
                    "-f lavfi -i " + source + " -t " + std::to_string(clip.seconds) + " -c:v libx264 -pix_fmt yuv420p");
}

Made make_tone(const std::filesystem::path& output) { return make_media(output, "-f lavfi -i sine=d=1"); }

}  // namespace tessary::testing
