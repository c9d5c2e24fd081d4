#pragma once
// A real pictory process for tests: standard input and output are pipes held
// by the test, standard error goes to a file the test can read back.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pictory_test {

class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& executable, const std::filesystem::path& stderr_file);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void write(std::span<const std::uint8_t> bytes);
  void write_packet(std::span<const std::uint8_t> payload);
  // One reply packet, or none when output ends or nothing arrives in time.
  std::optional<std::vector<std::uint8_t>> read_packet(std::chrono::seconds timeout = std::chrono::seconds(30));
  void close_input();
  // The exit status, or -1 for a process that did not exit normally in time.
  int wait(std::chrono::seconds timeout = std::chrono::seconds(30));
  std::string standard_error() const;

 private:
  bool read_exact(std::uint8_t* data, std::size_t size, std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::filesystem::path stderr_file_;
};

}  // namespace pictory_test
