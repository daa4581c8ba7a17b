#include "commands/dispatch.hpp"

#include "commands/idle_commands.hpp"
#include "commands/info_commands.hpp"
#include "commands/mine_commands.hpp"
#include "commands/pick_commands.hpp"
#include "mining/app_handle.hpp"
#include "mining/mine_config.hpp"
#include "mining/mining_run.hpp"
#include "mining/results.hpp"
#include "sources/source_table.hpp"

#include <string_view>

namespace lanxi {

namespace {

// Argument `key` read as a MineConfig (object or array), or the call refused.
std::optional<MineConfig> read_required_mine_config(CommandCall& call, const char* key) {
    const Json* value = nullptr;
    if (call.args.is_object()) {
        auto it = call.args.find(key);
        if (it != call.args.end()) value = &*it;
    }
    if (!value) {
        call.reply->reject(missing_argument_text(call.name, key));
        return std::nullopt;
    }
    MineConfigReading reading = read_mine_config(*value);
    if (!reading.ok()) {
        call.reply->reject(invalid_argument_text(call.name, key, reading.error));
        return std::nullopt;
    }
    return std::move(reading.config);
}

// In-place bodies.

void run_mine_start(CommandCall& call, AppServices& services) {
    auto config = read_required_mine_config(call, "cfg");
    if (!config) return;
    if (auto refusal = start_mining_run(services.app, *config))
        call.reply->reject(*refusal);
    else
        call.reply->resolve(nullptr);
}

void run_mine_status(CommandCall& call, AppServices&) {
    call.reply->resolve(mine_status_reply(mining_status_snapshot()));
}

void run_mine_source_stats(CommandCall& call, AppServices&) { call.reply->resolve(mine_source_stats_reply()); }

void run_sources_list(CommandCall& call, AppServices&) { call.reply->resolve(sources_list_json()); }

using CommandBody = void (*)(CommandCall&, AppServices&);

struct CommandEntry {
    std::string_view name;
    CommandBody body;
};

// Every command the page may call, one line each. A body answers the call
// before it returns, or hands it to a task it spawns (services.app.spawn) that
// answers it when it ends.
constexpr CommandEntry COMMAND_TABLE[] = {
    {"app_info", cmd_app_info},
    {"sources_list", run_sources_list},
    {"changelog", cmd_changelog},
    {"doc_text", cmd_doc_text},
    {"open_url", cmd_open_url},
    {"pick_folder", cmd_pick_folder},
    {"open_path", cmd_open_path},
    {"pick_keyword_file", cmd_pick_keyword_file},
    {"fetch_ip_info", cmd_fetch_ip_info},
    {"mine_start", run_mine_start},
    {"mine_stop", cmd_mine_stop},
    {"mine_status", run_mine_status},
    {"mine_results", cmd_mine_results},
    {"mine_clear", cmd_mine_clear},
    {"clear_cache", cmd_mine_clear},
    {"mine_stats", cmd_mine_stats},
    {"mine_source_stats", run_mine_source_stats},
    {"mine_export", cmd_mine_export},
    {"idle_set", cmd_idle_set},
    {"idle_status", cmd_idle_status},
};

}  // namespace

bool run_invoke_command(AppServices& services, CommandCall call) {
    for (const auto& entry : COMMAND_TABLE) {
        if (entry.name == call.name) {
            entry.body(call, services);
            return true;
        }
    }
    return false;
}

}  // namespace lanxi
