#pragma once
// The watch folder's process-wide record, behind a mutex of its own.
#include "platform/locked.hpp"

#include <cstdint>
#include <string>

namespace lanxi {

struct IdleState {
    std::string message;
    std::string last_file;
    std::string last_time;
    std::uint64_t processed = 0;
};

Locked<IdleState> lock_idle_state();

// The set-up step, which starts the watch-folder task, runs once per process.
// Exchange with true; gives the previous value.
bool setup_once_exchange();

}  // namespace lanxi
