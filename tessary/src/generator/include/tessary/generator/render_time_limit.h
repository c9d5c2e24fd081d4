// How long the child may take over one request. A render that passes it is
// taken as hung: the child is killed, the request fails and a new child
// serves the next one, so that one bad file cannot stop every thumbnail of
// every show directory.
#pragma once

#include <chrono>

namespace tessary::generator {

inline constexpr std::chrono::seconds RENDER_TIME_LIMIT{30};

}  // namespace tessary::generator
