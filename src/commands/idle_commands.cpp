#include "commands/idle_commands.hpp"

#include "idle/idle_status.hpp"

#include <variant>

namespace lanxi {

Result<Json> cmd_idle_set(const CommandCall& call, AppServices&) {
    auto enabled = read_arg<bool>(call, "enabled");
    if (!enabled) return enabled.failure();
    auto dir = read_arg<std::string>(call, "dir");
    if (!dir) return dir.failure();
    auto outcome = idle_set(*enabled, *dir);
    if (auto* reply = std::get_if<Json>(&outcome)) return std::move(*reply);
    return Failure{std::get<std::string>(outcome)};
}

Result<Json> cmd_idle_status(const CommandCall&, AppServices&) { return idle_status(); }

}  // namespace lanxi
