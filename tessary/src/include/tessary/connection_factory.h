// The hand-over from the version exchange to a connection. After a client's
// handshake has been accepted, the server gives the connected socket to the
// factory of the negotiated protocol version and keeps nothing of it.
//
// start_connection_v1 is the factory of version 1.0. It is called on the main
// thread, from the exchange task, and takes ownership of the socket.
#pragma once

#include <functional>

#include "actor/system.h"

#include "plexa/pipes/local_socket.h"

namespace tessary {

using ConnectionFactory = std::function<void(actor::System&, plexa::LocalSocket)>;

// The version-1 entry: starts a ConnectionV1 on the socket (see
// tessary/src/connection/v1/connection.h); nothing keeps its address.
void start_connection_v1(actor::System& system, plexa::LocalSocket socket);

}  // namespace tessary
