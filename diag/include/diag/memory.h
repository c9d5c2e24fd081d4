// What the process does with memory it has freed.
#pragma once

namespace diag {

// Hands the pages the allocator holds free back to the system. glibc keeps
// what its arenas freed, so a process that once held much (a closed
// library's caches, a dropped backlog of writes) would otherwise stay as
// large as at its busiest. Called from any thread, after a large release
// and never on a hot path: it walks every arena and takes each one's lock.
void give_back_free_memory();

}  // namespace diag
