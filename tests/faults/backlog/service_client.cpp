/*
 * A blocking client of the service's socket file, plus the show directory, test image and /proc
 * readings the backlog tests use. The constructor exchanges 8-byte version greetings. send frames
 * an encoded request behind an 8-byte little-endian length, receive reads one such packet back and
 * counts its payload, and call pairs them, skipping other traffic until its own reply. read_to_end
 * drains raw bytes once framing no longer matters.
 */
#include "tests/faults/backlog/service_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <proto/codec.h>

#include "tests/service/tessary_process.h"

namespace tessary::testing {

namespace fs = std::filesystem;

BacklogClient::BacklogClient(const std::string& path) : fd_(connect_to(path)) {
  if (fd_ < 0) throw std::runtime_error("connect failed");
  // Both directions get 30 s, so a stalled service makes send or recv fail instead of blocking,
  // and receive then returns nullopt.
  timeval limit{30, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const std::uint8_t hello[8] = {'t', 'q', 'v', 'e', 'r', 1, 0, 0};
  if (::send(fd_, hello, sizeof hello, MSG_NOSIGNAL) != sizeof hello) throw std::runtime_error("handshake failed");
  std::uint8_t answer[8];
  // Only the first five bytes of the answer are compared; the rest are ignored.
  if (!read_all(answer, sizeof answer) || std::memcmp(answer, "tqvac", 5) != 0) {
    throw std::runtime_error("version refused");
  }
}

BacklogClient::~BacklogClient() { ::close(fd_); }

void BacklogClient::send(const std::string& id, pb::tessary::RequestEnvelope::Request request) {
  pb::tessary::RequestEnvelope envelope;
  envelope.header = pb::tessary::Header{id};
  envelope.request = std::move(request);
  const auto payload = pb::encode(pb::tessary::ClientMessage{std::move(envelope)});
  std::vector<std::uint8_t> packet(8);
  // Byte i holds bits 8i to 8i+7 of the length: a 300-byte payload starts 0x2C, 0x01, then six
  // zeros.
  for (std::size_t i = 0; i < 8; ++i) packet[i] = static_cast<std::uint8_t>(payload.size() >> (8 * i));
  packet.insert(packet.end(), payload.begin(), payload.end());
  std::size_t done = 0;
  // send may write only part of the packet, so the loop resumes at `done`; MSG_NOSIGNAL turns a
  // closed peer into an error here instead of a SIGPIPE that would end the test process.
  while (done < packet.size()) {
    const ssize_t n = ::send(fd_, packet.data() + done, packet.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    done += static_cast<std::size_t>(n);
  }
}

bool BacklogClient::read_all(std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd_, data, size, 0);
    // Zero means the peer closed, negative an error or the timeout; either way the buffer is left
    // partly filled.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<pb::tessary::ServerMessage> BacklogClient::receive() {
  std::uint8_t header[8];
  if (!read_all(header, sizeof header)) return std::nullopt;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < 8; ++i) length |= std::uint64_t{header[i]} << (8 * i);
  // The length is trusted as read, with no upper bound.
  std::vector<std::uint8_t> payload(length);
  if (!read_all(payload.data(), payload.size())) return std::nullopt;
  // Only payloads are counted, never the 8-byte headers.
  received_bytes_ += payload.size();
  auto message = pb::decode<pb::tessary::ServerMessage>(payload);
  // An undecodable packet throws, so it is not mistaken for a closed connection.
  if (!message) throw std::runtime_error("undecodable packet");
  return std::move(*message);
}

std::optional<pb::tessary::ReplyEnvelope> BacklogClient::call(const std::string& id,
                                                              pb::tessary::RequestEnvelope::Request request,
                                                              std::vector<pb::tessary::Item>* notifications) {
  send(id, std::move(request));
  for (;;) {
    auto message = receive();
    if (!message) return std::nullopt;
    if (auto* reply = std::get_if<pb::tessary::ReplyEnvelope>(&message->payload)) {
      // Replies without a header or with another id are dropped; notifications are kept only when
      // a vector was passed.
      if (reply->header && reply->header->id == id) return std::move(*reply);
    } else if (auto* notification = std::get_if<pb::tessary::Notification>(&message->payload)) {
      if (notifications && notification->item) notifications->push_back(*notification->item);
    }
  }
}

std::size_t BacklogClient::read_to_end() {
  std::size_t total = 0;
  char buffer[65536];
  for (;;) {
    // Bytes are counted raw, ignoring packet boundaries, and received_bytes_ is left unchanged; it
    // returns on close, error or timeout.
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return total;
    total += static_cast<std::size_t>(n);
  }
}

bool is_error(const pb::tessary::ReplyEnvelope& reply) {
  return std::holds_alternative<pb::tessary::ErrorReply>(reply.result);
}

ShowDirectory::ShowDirectory(std::size_t path_length) {
  // mkdtemp fills in the XXXXXX of this buffer in place, so it must be a writable array.
  char pattern[] = "/tmp/tessary-backlog-XXXXXX";
  temporary = ::mkdtemp(pattern);
  root = temporary;
  while (root.string().size() + 1 < path_length) {
    const std::size_t left = path_length - root.string().size() - 1;
    root /= std::string(std::min<std::size_t>(left, 200), 'd');
  }
  fs::create_directories(assets());
}

ShowDirectory::~ShowDirectory() {
  std::error_code ignored;
  // Errors are swallowed so that the destructor never throws.
  fs::remove_all(temporary, ignored);
}

bool make_image(const fs::path& path) {
  // Made beside the temporary folder and copied in: ffmpeg refuses long paths.
  const fs::path made = fs::temp_directory_path() / ("tessary-backlog-" + std::to_string(::getpid()) + ".png");
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x64 -frames:v 1 '" +
                              made.string() + "'";
  if (std::system(command.c_str()) != 0) return false;
  std::error_code error;
  fs::copy_file(made, path, fs::copy_options::overwrite_existing, error);
  // The temporary PNG is removed whether or not the copy worked; the result reflects only the
  // copy.
  fs::remove(made);
  return !error;
}

std::size_t open_descriptors(int pid) {
  std::size_t count = 0;
  // Without an error_code the iterator throws once the process and its /proc entry are gone.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++count;
  return count;
}

std::size_t resident_bytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace tessary::testing
