// ServiceBacklog: what the service holds for all its clients together: the
// packets they have left unread, and the packets they have begun and not
// finished. Each connection's writer bounds its own client's debt, and a
// packet's length is bounded; this bounds their sum, so that many clients,
// each under its own bounds, cannot together take the machine's memory. When
// the sum passes the limit, the clients holding the most are cut off first
// (see Writer) until it is back under.
//
// Main thread only, like the writers it counts. Shared by the connections of
// one server; it keeps plain pointers to the writers, which enter when they
// start and leave when they are destroyed.
#pragma once

#include <cstddef>
#include <vector>

namespace tessary::writer {

class Writer;

// What the service may hold for its clients together before the largest is
// cut off: 256 MiB.
inline constexpr std::size_t SERVICE_OWED_LIMIT = 256 * 1024 * 1024;

class ServiceBacklog {
 public:
  explicit ServiceBacklog(std::size_t limit = SERVICE_OWED_LIMIT) : limit_(limit) {}
  ServiceBacklog(const ServiceBacklog&) = delete;
  ServiceBacklog& operator=(const ServiceBacklog&) = delete;

  std::size_t limit() const { return limit_; }
  // Bytes held over all writers: their debts and their readers' unfinished
  // packets.
  std::size_t owed() const { return owed_; }

  // Called by the writers.
  void enter(Writer* writer);
  void leave(Writer* writer);
  void grow(std::size_t bytes) { owed_ += bytes; }
  void shrink(std::size_t bytes) { owed_ -= bytes; }
  // While the sum is over the limit: the writer holding the most, or null.
  Writer* largest_over_limit() const;

 private:
  std::size_t limit_;
  std::size_t owed_ = 0;
  std::vector<Writer*> writers_;
};

}  // namespace tessary::writer
