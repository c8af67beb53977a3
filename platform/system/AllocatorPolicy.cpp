#include "platform/system/AllocatorPolicy.h"

#include <malloc.h>

namespace kestrion {

namespace {

// The engine, capture, encoder and link threads share these; more only adds
// arenas whose free blocks nobody else reuses.
constexpr int arenas = 4;
// Pictures, x265's frame buffers and large encoded images are mapped on their
// own and go back whole when freed; smaller blocks come from the arenas.
constexpr int mappedFrom = 256 * 1024;

} // namespace

void boundAllocatorGrowth() {
    ::mallopt(M_ARENA_MAX, arenas);
    ::mallopt(M_MMAP_THRESHOLD, mappedFrom);
}

void returnFreedMemory() { ::malloc_trim(0); }

} // namespace kestrion
