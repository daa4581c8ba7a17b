#include "main/state.hpp"

#include <new>

namespace lanxi {

namespace {

template <class T>
struct Guarded {
    T value;
    std::mutex mutex;
};

// Made on first use, even when two threads get there at once (a function-local
// static), and never destroyed: detached tasks may still hold it while the
// process exits.
template <class T>
class Immortal {
public:
    Immortal() { ::new (static_cast<void*>(storage_)) T(); }
    ~Immortal() = default;
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;
    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

template <class T>
Guarded<T>& guarded_object() {
    static Immortal<Guarded<T>> object;
    return object.get();
}

template <class T>
Locked<T> lock_object() {
    Guarded<T>& g = guarded_object<T>();
    return Locked<T>(g.value, g.mutex);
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
