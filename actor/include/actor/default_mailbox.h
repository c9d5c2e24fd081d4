#pragma once

#include <cstddef>

namespace actor {

// The mailbox capacity of every actor of the service: a sender waits once
// this many messages are queued.
inline constexpr std::size_t DEFAULT_MAILBOX = 16;

}  // namespace actor
