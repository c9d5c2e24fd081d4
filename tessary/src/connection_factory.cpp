/*
 * Makes the factory that starts each accepted local socket as a v1 connection.
 */
#include "tessary/connection_factory.h"

#include <memory>

#include "tessary/connection/v1/connection.h"
#include "tessary/writer/service_backlog.h"

namespace tessary {

ConnectionFactory connection_v1_factory(ClientLimits limits) {
  // Made once, so every connection this factory starts shares the same backlog.
  auto backlog = std::make_shared<writer::ServiceBacklog>(limits.service_held_limit);
  return [limits, backlog](actor::System& system, plexa::LocalSocket socket) {
    connection::v1::connect_v1(system, std::move(socket), {limits.packet_deadline, backlog});
  };
}

}  // namespace tessary
