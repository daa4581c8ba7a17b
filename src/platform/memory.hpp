#pragma once

namespace lanxi {

// Hands the heap's free pages back to the system. The allocator keeps freed
// memory for reuse; after a large store is emptied that would leave the
// process as big as at its peak. Called before a store grows as well (a run's
// start), so that what the store frees later can go back.
void return_free_memory();

}  // namespace lanxi
