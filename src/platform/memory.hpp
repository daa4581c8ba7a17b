#pragma once

namespace lanxi {

// Hands the heap's free pages back to the system. The allocator keeps freed
// memory for reuse; after a large store is emptied that would leave the
// process as big as at its peak.
void return_free_memory();

}  // namespace lanxi
