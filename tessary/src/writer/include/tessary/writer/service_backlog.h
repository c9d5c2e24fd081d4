// ServiceBacklog: what all clients of the service together have left unread.
// Each connection's writer bounds its own client's debt; this bounds their
// sum, so that a few lazy readers, each under its own bound, cannot together
// take the machine's memory. When the sum passes the limit, the writers owed
// the most are cut off first (see Writer) until it is back under.
//
// Main thread only, like the writers it counts. Shared by the connections of
// one server; it keeps plain pointers to the writers, which enter when they
// start and leave when they are destroyed.
#pragma once

#include <cstddef>
#include <vector>

namespace tessary::writer {

class Writer;

// What the service's clients together may owe before the largest is cut off:
// 256 MiB.
inline constexpr std::size_t SERVICE_OWED_LIMIT = 256 * 1024 * 1024;

class ServiceBacklog {
 public:
  explicit ServiceBacklog(std::size_t limit = SERVICE_OWED_LIMIT) : limit_(limit) {}
  ServiceBacklog(const ServiceBacklog&) = delete;
  ServiceBacklog& operator=(const ServiceBacklog&) = delete;

  std::size_t limit() const { return limit_; }
  // Bytes owed over all writers.
  std::size_t owed() const { return owed_; }

  // Called by the writers.
  void enter(Writer* writer);
  void leave(Writer* writer);
  void grow(std::size_t bytes) { owed_ += bytes; }
  void shrink(std::size_t bytes) { owed_ -= bytes; }
  // While the sum is over the limit: the writer owed the most, or null.
  Writer* largest_over_limit() const;

 private:
  std::size_t limit_;
  std::size_t owed_ = 0;
  std::vector<Writer*> writers_;
};

}  // namespace tessary::writer
