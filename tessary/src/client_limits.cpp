/*
 * Gives client limits as a ClientLimits value-initialized with {}.
 */
#include "tessary/client_limits.h"

namespace tessary {

ClientLimits client_limits() { return ClientLimits{}; }

}  // namespace tessary
