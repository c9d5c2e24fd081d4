// The render time limit of the test build of the service: a hung render runs
// its course in seconds instead of half a minute. Linked in place of the
// generator's own definition.
#include "tessary/generator/render_time_limit.h"

namespace tessary::generator {

std::chrono::milliseconds render_time_limit() { return std::chrono::seconds(2); }

}  // namespace tessary::generator
