// The whole life of the tessary service, from start-up to its exit status.
// Called once, on the main thread, by the program's entry point (and by the
// test build that gives hung renders a shorter limit); never returns.
#pragma once

#include <chrono>

namespace tessary {

// Each request to the renderer child may take `render_time_limit` before the
// child is taken as hung.
[[noreturn]] void run_service(std::chrono::milliseconds render_time_limit);

}  // namespace tessary
