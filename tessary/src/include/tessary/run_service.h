// The whole life of the tessary service, from start-up to its exit status.
// Called once, on the main thread, by the program's entry point (and by the
// test builds that give hung renders or slow clients shorter limits); never
// returns.
#pragma once

#include <chrono>

#include "tessary/client_limits.h"

namespace tessary {

// Each request to the renderer child may take `render_time_limit` before the
// child is taken as hung; clients get `client_limits`.
[[noreturn]] void run_service(std::chrono::milliseconds render_time_limit, ClientLimits client_limits);

}  // namespace tessary
