// The test build of the service: the very same service holding at most 24 MiB
// for all its clients together, so that a few dozen clients pass the bound.
#include <cstddef>

#include "tessary/generator/render_time_limit.h"
#include "tessary/run_service.h"

int main() {
  tessary::ClientLimits limits;
  limits.service_held_limit = std::size_t{24} * 1024 * 1024;
  tessary::run_service(tessary::generator::RENDER_TIME_LIMIT, limits);
}
