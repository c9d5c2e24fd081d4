/*
 * Gives each MailboxError its display text; a value outside the enum reads as Closed.
 */
#include "actor/mailbox_error.h"

namespace actor {

std::string_view to_string(MailboxError error) {
  switch (error) {
    case MailboxError::Closed: return "Mailbox has closed";
    case MailboxError::Timeout: return "Message delivery timed out";
  }
  return "Mailbox has closed";
}

}  // namespace actor
