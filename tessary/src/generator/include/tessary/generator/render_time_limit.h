// How long the child may take over one request. A render that passes it is
// taken as hung: the child is killed, the request fails and a new child
// serves the next one, so that one bad file cannot stop every thumbnail of
// every show directory.
#pragma once

#include <chrono>

namespace tessary::generator {

inline constexpr std::chrono::seconds RENDER_TIME_LIMIT{30};

// The limit of the generator that start-up configures: RENDER_TIME_LIMIT.
// The definition is weak so that a test build of the service can link a
// shorter one in its place and have hung renders run their course in seconds;
// the service itself never defines another.
std::chrono::milliseconds render_time_limit();

}  // namespace tessary::generator
