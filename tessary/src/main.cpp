// tessary, the media library service, with the limits of a release.
#include "tessary/generator/render_time_limit.h"
#include "tessary/run_service.h"

int main() { tessary::run_service(tessary::generator::RENDER_TIME_LIMIT, tessary::ClientLimits{}); }
