#include "shell/setup.hpp"

#include "idle/idle_config.hpp"
#include "idle/idle_state.hpp"
#include "idle/idle_task.hpp"
#include "mining/app_handle.hpp"

namespace lanxi {

void on_setup(AppHandle& app) {
    if (setup_once_exchange()) return;
    const bool enabled = load_idle_config().enabled;
    lock_idle_state()->message = enabled ? IDLE_ON_MESSAGE : IDLE_OFF_MESSAGE;
    // The watch-folder task runs for the life of the process, mode on or off.
    app.spawn([&app] { idle_watch_task(app); });
}

}  // namespace lanxi
