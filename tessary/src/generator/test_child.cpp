// A stand-in for `pictory` that misbehaves on command, for the generator's
// tests. The request's input text says what to do; every answer carries the
// child's pid in `codec`, so a test can tell one child from the next.
//   "error:TEXT"   answers an error with TEXT
//   "no-result"    answers an envelope without result
//   "no-metadata"  answers a response without metadata
//   "exit"         exits without answering
//   "huge"         announces 1,048,577 bytes and sends a few
//   "exact-limit"  answers with a packet of exactly 1,048,576 bytes
//   "slow"         answers after 200 ms
//   "hang"         never answers (reads nothing more either)
//   anything else  answers metadata whose url is the input, once no file
//                  named INPUT.hold exists (a test holds a rendering open
//                  by creating that file and lets it end by removing it)
// Each request is announced on standard error as "[test child] PID read
// INPUT" as it is read; with GENERATOR_TEST_LOG set, its pid and input are
// also appended to that file. With GENERATOR_TEST_WRITE_OUTPUT set, the last
// case also writes a few bytes to the request's output file first, as the
// renderer writes its JPEG. With GENERATOR_TEST_RENDER_MS set, the last case
// takes that many milliseconds, as a renderer slower than the additions does.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "proto/codec.h"

namespace {

bool read_exactly(std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(STDIN_FILENO, data, size);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void write_exactly(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(STDOUT_FILENO, data, size);
    if (put <= 0) std::_Exit(3);
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

void write_header(std::uint64_t length) {
  std::uint8_t header[8];
  for (int i = 0; i < 8; ++i) header[i] = static_cast<std::uint8_t>(length >> (8 * i));
  write_exactly(header, sizeof header);
}

void answer(const proto::pictory::ResponseEnvelope& envelope) {
  const auto payload = proto::pictory::encode_pictory_response(envelope);
  write_header(payload.size());
  write_exactly(payload.data(), payload.size());
}

}  // namespace

int main() {
  const std::string pid = std::to_string(::getpid());
  for (;;) {
    std::uint8_t header[8];
    if (!read_exactly(header, sizeof header)) return 1;
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | header[i];
    std::vector<std::uint8_t> payload(length);
    if (!read_exactly(payload.data(), payload.size())) return 1;
    auto request = proto::pictory::decode_pictory_request(payload);
    if (!request) return 101;
    const std::string& command = request->input;
    std::fprintf(stderr, "[test child] %s read %s\n", pid.c_str(), command.c_str());
    if (const char* log = std::getenv("GENERATOR_TEST_LOG")) {
      if (std::FILE* file = std::fopen(log, "a")) {
        std::fprintf(file, "%s %s\n", pid.c_str(), command.c_str());
        std::fclose(file);
      }
    }

    if (command.starts_with("error:")) {
      answer({proto::pictory::Error{command.substr(6)}});
    } else if (command == "no-result") {
      answer({});
    } else if (command == "no-metadata") {
      answer({proto::pictory::Response{}});
    } else if (command == "exit") {
      return 0;
    } else if (command == "hang") {
      for (;;) ::pause();
    } else if (command == "huge") {
      write_header(1'048'577);
      const std::vector<std::uint8_t> some(64, 0);
      write_exactly(some.data(), some.size());
    } else if (command == "exact-limit") {
      proto::pictory::MediaInfo info;
      info.url = command;
      info.codec = pid;
      // Grow the title until the payload is exactly the limit; the length
      // varints settle after a step or two.
      for (int step = 0; step < 8; ++step) {
        const auto size = proto::pictory::encode_pictory_response({proto::pictory::Response{info}}).size();
        if (size == 1'048'576) break;
        info.title.resize(info.title.size() + 1'048'576 - size);
      }
      answer({proto::pictory::Response{info}});
    } else {
      if (command == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (const char* render_ms = std::getenv("GENERATOR_TEST_RENDER_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(render_ms)));
      }
      while (::access((command + ".hold").c_str(), F_OK) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (std::getenv("GENERATOR_TEST_WRITE_OUTPUT") != nullptr) {
        if (std::FILE* output = std::fopen(request->output.c_str(), "wb")) {
          std::fputs("test child output", output);
          std::fclose(output);
        }
      }
      proto::pictory::MediaInfo info;
      info.url = command;
      info.codec = pid;
      answer({proto::pictory::Response{info}});
    }
  }
}
