#include "diag/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "diag/journal.h"

namespace diag {

void fatal(std::string_view message) {
  // One write, so that the line is not interleaved with another thread's.
  std::string line(standard_error_prefix(Priority::Critical));
  line += message;
  line += '\n';
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  end_process(FAULT_STATUS);
}

void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace diag
