// The test build of the service: the very same service with a render time
// limit of 2 s, so that a hung render runs its course in seconds instead of
// half a minute.
#include <chrono>

#include "tessary/run_service.h"

int main() { tessary::run_service(std::chrono::seconds(2), tessary::ClientLimits{}); }
