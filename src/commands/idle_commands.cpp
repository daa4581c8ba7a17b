#include "commands/idle_commands.hpp"

#include "idle/idle_status.hpp"

#include <optional>
#include <string>
#include <variant>

namespace lanxi {

void cmd_idle_set(CommandCall& call, AppServices&) {
    std::optional<bool> enabled = read_required_bool(call, "enabled");
    if (!enabled) return;
    std::optional<std::string> dir = read_required_text(call, "dir");
    if (!dir) return;
    auto outcome = idle_set(*enabled, *dir);
    if (auto* reply = std::get_if<Json>(&outcome))
        call.reply->resolve(*reply);
    else
        call.reply->reject(std::get<std::string>(outcome));
}

void cmd_idle_status(CommandCall& call, AppServices&) { call.reply->resolve(idle_status()); }

}  // namespace lanxi
