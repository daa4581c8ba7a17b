/*
 * Gives locked access to the shared watch-folder record, plus a flag whose first exchange alone
 * returns false.
 */
#include "idle/idle_state.hpp"

#include <atomic>

namespace lanxi {

Locked<IdleState> lock_idle_state() { return lock_process_object<IdleState>(); }

bool setup_once_exchange() {
    static std::atomic<bool> flag{false};
    return flag.exchange(true);
}

}  // namespace lanxi
