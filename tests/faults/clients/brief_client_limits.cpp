// The client limits of the test build of the service: a silent or trickling
// client runs its course in seconds instead of half a minute. Linked in place
// of the server's own definition.
#include "tessary/client_limits.h"

namespace tessary {

ClientLimits client_limits() { return ClientLimits{std::chrono::seconds(1), std::chrono::seconds(2)}; }

}  // namespace tessary
