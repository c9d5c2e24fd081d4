// A blocking client of the running service for the fault tests: handshake,
// requests, and the packets the service writes. Every receive has a time
// limit, so a fault fails the test instead of hanging it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <proto/tessary.h>

namespace tessary::testing {

class BacklogClient {
 public:
  // Connects to the service's socket file `path` and exchanges versions;
  // throws when the service does not answer.
  explicit BacklogClient(const std::string& path);
  ~BacklogClient();
  BacklogClient(const BacklogClient&) = delete;
  BacklogClient& operator=(const BacklogClient&) = delete;

  void send(const std::string& id, pb::tessary::RequestEnvelope::Request request);
  // The next packet, decoded; nullopt when the connection ended (or a read
  // timed out).
  std::optional<pb::tessary::ServerMessage> receive();
  // Sends and reads until the reply to `id`, counting the notifications read
  // on the way into `notifications`.
  std::optional<pb::tessary::ReplyEnvelope> call(const std::string& id, pb::tessary::RequestEnvelope::Request request,
                                                 std::vector<pb::tessary::Item>* notifications = nullptr);
  // Reads everything until the service closes the connection; the bytes read.
  std::size_t read_to_end();
  // Bytes of the payloads received so far.
  std::size_t received_bytes() const { return received_bytes_; }

 private:
  bool read_all(std::uint8_t* data, std::size_t size);
  int fd_ = -1;
  std::size_t received_bytes_ = 0;
};

bool is_error(const pb::tessary::ReplyEnvelope& reply);

// A show directory with its assets folder under a fresh temporary folder,
// whose path is made about `path_length` characters long; removed at the end.
struct ShowDirectory {
  explicit ShowDirectory(std::size_t path_length = 0);
  ~ShowDirectory();
  ShowDirectory(const ShowDirectory&) = delete;
  ShowDirectory& operator=(const ShowDirectory&) = delete;
  std::filesystem::path temporary;
  std::filesystem::path root;
  std::filesystem::path assets() const { return root / "Media" / "Assets"; }
};

// A small PNG made by ffmpeg; false when ffmpeg failed.
bool make_image(const std::filesystem::path& path);

// Descriptors and resident memory of a running process.
std::size_t open_descriptors(int pid);
std::size_t resident_bytes(int pid);

}  // namespace tessary::testing
