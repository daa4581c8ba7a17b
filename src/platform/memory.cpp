#include "platform/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lanxi {

void return_free_memory() {
#if defined(__GLIBC__)
    // Every arena, including the free pages inside them, not only the top.
    malloc_trim(0);
#endif
}

}  // namespace lanxi
