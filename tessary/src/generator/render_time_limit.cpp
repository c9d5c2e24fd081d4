#include "tessary/generator/render_time_limit.h"

namespace tessary::generator {

// In a translation unit of its own: a weak definition is never inlined into
// its callers, and a strong one elsewhere keeps this one out of the link.
__attribute__((weak)) std::chrono::milliseconds render_time_limit() { return RENDER_TIME_LIMIT; }

}  // namespace tessary::generator
