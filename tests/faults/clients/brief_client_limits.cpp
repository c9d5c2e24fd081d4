// The test build of the service: the very same service with client limits of
// 1 s for the handshake and 2 s for a packet, so that a silent or trickling
// client runs its course in seconds instead of half a minute.
#include <chrono>

#include "tessary/generator/render_time_limit.h"
#include "tessary/run_service.h"

int main() {
  tessary::run_service(tessary::generator::RENDER_TIME_LIMIT,
                       tessary::ClientLimits{std::chrono::seconds(1), std::chrono::seconds(2)});
}
