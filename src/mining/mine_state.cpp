/*
 * Gives each process-wide mining record its lock through the lock_process_object helpers, one
 * object per type; stop_flag is a function-local static atomic, made on its first call and
 * starting false.
 */
#include "mining/mine_state.hpp"

namespace lanxi {

Locked<MineState> lock_mine_state() { return lock_process_object<MineState>(); }
std::optional<Locked<MineState>> try_lock_mine_state() { return try_lock_process_object<MineState>(); }
Locked<RunOutputFile> lock_run_output_file() { return lock_process_object<RunOutputFile>(); }
Locked<LastMineConfig> lock_last_mine_config() { return lock_process_object<LastMineConfig>(); }
Locked<SourceStats> lock_source_stats() { return lock_process_object<SourceStats>(); }

std::atomic<bool>& stop_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace lanxi
