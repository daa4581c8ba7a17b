#include "platform/memory.hpp"

#include <cstdlib>  // brings in the C library's feature macros (__GLIBC__)

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lanxi {

void return_free_memory() {
#if defined(__GLIBC__)
    // malloc_trim gives back the free pages inside every arena, but not the
    // free top of a thread's arena, which is where the words of a run (made on
    // the mining thread) end up once freed. With a fixed trim threshold, free()
    // gives that top back when a large block goes (the store's word list);
    // large blocks then come from the arenas rather than from mmap, up to the
    // size the dynamic threshold would have grown to. The first call comes
    // before the first run's store grows.
    static const bool fixed_thresholds = [] {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        return true;
    }();
    (void)fixed_thresholds;
    malloc_trim(0);
#endif
}

}  // namespace lanxi
