/*
 * Returns the allocator's free pages to the system through glibc's malloc_trim.
 */
#include "diag/memory.h"

#include <malloc.h>

namespace diag {

void give_back_free_memory() { ::malloc_trim(0); }

}  // namespace diag
