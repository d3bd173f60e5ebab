#include "platform/ProcessMemory.h"

#include <malloc.h>

#include <cstddef>

namespace {

constexpr std::size_t MiB = 1024 * 1024;
// glibc serves allocations above this threshold with a mapping of their own and unmaps them on
// free, so each is fresh pages. By default the threshold rises only to the largest such buffer
// freed so far, and the heap's free top is returned to the system at twice that; the document's
// buffers grow past it and keep coming back fresh. The largest threshold glibc accepts (32 MiB
// on 64-bit systems) keeps every one of them in the heap.
constexpr std::size_t MapThresholdBytes = 4 * MiB * sizeof(long);
// What the heap may keep free at its top rather than return to the system: room for the two
// buffers of a copy of the document's text, both at its largest.
constexpr std::size_t KeptFreeBytes = 64 * MiB;

} // namespace

void TuneProcessMemory() {
    // Setting a threshold also stops glibc from moving both of them on its own.
    mallopt(M_MMAP_THRESHOLD, int(MapThresholdBytes));
    mallopt(M_TRIM_THRESHOLD, int(KeptFreeBytes));
}
