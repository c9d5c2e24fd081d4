// The hand-over from the version exchange to a connection. After a client's
// handshake has been accepted, the server gives the connected socket to the
// factory of the negotiated protocol version and keeps nothing of it.
//
// connection_v1_factory makes the factory of version 1.0. A factory is called
// on the main thread, from the exchange task, and takes ownership of the
// socket.
#pragma once

#include <functional>

#include "actor/system.h"

#include "plexa/pipes/local_socket.h"
#include "tessary/client_limits.h"

namespace tessary {

using ConnectionFactory = std::function<void(actor::System&, plexa::LocalSocket)>;

// The version-1 entry: starts a ConnectionV1 on each socket (see
// tessary/src/connection/v1/connection.h) with the packet deadline of
// `limits`; nothing keeps their addresses. The connections of one factory
// share one bound on what their clients leave unread.
ConnectionFactory connection_v1_factory(ClientLimits limits);

}  // namespace tessary
