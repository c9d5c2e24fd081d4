#pragma once

#include <string_view>

namespace actor {

// Why a message could not be delivered or its reply was lost.
enum class MailboxError {
  Closed,   // the actor has stopped, or stopped before it replied
  Timeout,  // reserved for senders that set a time limit; none does today
};

// "Mailbox has closed" / "Message delivery timed out".
std::string_view to_string(MailboxError error);

}  // namespace actor
