#include "tessary/connection_factory.h"

#include "tessary/connection/v1/connection.h"

namespace tessary {

void start_connection_v1(actor::System& system, plexa::LocalSocket socket) {
  connection::v1::connect_v1(system, std::move(socket));
}

}  // namespace tessary
