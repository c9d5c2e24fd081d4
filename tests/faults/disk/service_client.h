#pragma once
// A blocking client of the running service for the fault tests: handshake,
// then requests one at a time. Notifications that arrive before a reply are
// kept. Every read has a receive time-out, so a silent service fails the test
// instead of hanging it.

#include <proto/tessary.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessary::testing {

class ServiceClient {
 public:
  // Connects to the service of the current user and exchanges versions;
  // check `connected()`.
  ServiceClient();
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;
  ~ServiceClient();

  bool connected() const { return connected_; }

  // Sends the request and reads until its reply; none when the connection
  // failed or no reply came within the time-out.
  std::optional<pb::tessary::ReplyEnvelope> call(pb::tessary::RequestEnvelope::Request request);

  // Reads until a notification about `uuid` whose state is not pending has
  // arrived (or was kept already); none on time-out.
  std::optional<pb::tessary::Item> settled_item(const std::string& uuid);

  const std::vector<pb::tessary::Item>& notified() const { return notified_; }

 private:
  bool write_all(const std::uint8_t* data, std::size_t size);
  bool read_all(std::uint8_t* data, std::size_t size);
  std::optional<pb::tessary::ServerMessage> receive();

  int fd_ = -1;
  bool connected_ = false;
  int next_id_ = 0;
  std::vector<pb::tessary::Item> notified_;
};

// The error reply's text, or empty for a success.
std::string error_text(const pb::tessary::ReplyEnvelope& reply);
bool is_success(const pb::tessary::ReplyEnvelope& reply);

}  // namespace tessary::testing
