#include "main/state.hpp"

namespace lanxi {

namespace {

// A function-local static gives one object per process, made on first use
// even when two threads get there at once.
template <class T>
struct Guarded {
    T value;
    std::mutex mutex;
};

template <class T>
Locked<T> lock_object() {
    static Guarded<T> object;
    return Locked<T>(object.value, object.mutex);
}

}  // namespace

Locked<MineState> lock_mine_state() { return lock_object<MineState>(); }
Locked<RunOutputFile> lock_run_output_file() { return lock_object<RunOutputFile>(); }
Locked<LastMineConfig> lock_last_mine_config() { return lock_object<LastMineConfig>(); }
Locked<SourceStats> lock_source_stats() { return lock_object<SourceStats>(); }
Locked<IdleState> lock_idle_state() { return lock_object<IdleState>(); }

std::atomic<bool>& stop_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

bool setup_once_exchange() {
    static std::atomic<bool> flag{false};
    return flag.exchange(true);
}

}  // namespace lanxi
