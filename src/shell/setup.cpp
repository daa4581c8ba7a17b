#include "shell/setup.hpp"

#include "main/state.hpp"
#include "platform/app_handle.hpp"

// The watch-folder module is built separately; until it is part of the
// program the setup step records the mode as off and starts no task.
#if __has_include("idle/idle_task.hpp") && __has_include("idle/idle_config.hpp")
#include "idle/idle_config.hpp"
#include "idle/idle_task.hpp"
#define LANXI_HAS_IDLE_TASK 1
#else
#define LANXI_HAS_IDLE_TASK 0
#endif

namespace lanxi {

void on_setup(AppHandle& app) {
    if (setup_once_exchange()) return;
#if LANXI_HAS_IDLE_TASK
    const bool enabled = load_idle_config().enabled;
#else
    const bool enabled = false;
#endif
    lock_idle_state()->message = enabled ? IDLE_ON_MESSAGE : IDLE_OFF_MESSAGE;
#if LANXI_HAS_IDLE_TASK
    // The one call site of the watch-folder task: it runs for the life of the process.
    app.spawn([&app] { idle_watch_task(app); });
#else
    (void)app;
#endif
}

}  // namespace lanxi
