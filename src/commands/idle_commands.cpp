#include "commands/idle_commands.hpp"

#include "idle/idle_status.hpp"

namespace lanxi {

Result<Json> cmd_idle_set(const CommandCall& call, AppServices&) {
    auto enabled = read_arg<bool>(call, "enabled");
    if (!enabled) return enabled.failure();
    auto dir = read_arg<std::string>(call, "dir");
    if (!dir) return dir.failure();
    return idle_set(*enabled, *dir);
}

Result<Json> cmd_idle_status(const CommandCall&, AppServices&) { return idle_status(); }

}  // namespace lanxi
