#pragma once
// How the workspace reports a database actor's reply: a lost message or reply
// as ActorCommunication, the database's own error unchanged inside Database.

#include "actor/actor.h"

#include <expected>
#include <type_traits>
#include <utility>

#include "tessary/db/gateway.h"
#include "tessary/workspace/error.h"

namespace tessary::workspace {

template <class T>
std::expected<T, WorkspaceError> from_reply(std::expected<db::DbResult<T>, actor::MailboxError> reply) {
  if (!reply) return std::unexpected(WorkspaceError{WorkspaceError::ActorCommunication{reply.error()}});
  if (!*reply) return std::unexpected(WorkspaceError{WorkspaceError::Database{std::move(reply->error())}});
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(**reply);
  }
}

}  // namespace tessary::workspace
