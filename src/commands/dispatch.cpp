/*
 * Routes a page command by name to its body. A fixed table pairs each name with either an in-place
 * body, whose Result the dispatcher answers at once, or a task body, which answers the call itself
 * later. run_invoke_command scans the table in order and runs the first match. Any exception from
 * a body becomes an error answer on the same reply channel. The mining and source commands defined
 * here are thin adapters over those modules.
 */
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
#include <variant>

namespace lanxi {

namespace {

// Argument `key` read as a MineConfig (object or array).
Result<MineConfig> read_mine_config_arg(const CommandCall& call, const char* key) {
    // The raw JSON argument is read first, so a missing `cfg` fails with read_arg's own text; only
    // then does read_mine_config check its shape.
    auto value = read_arg<const Json*>(call, key);
    if (!value) return value.failure();
    Result<MineConfig> config = read_mine_config(**value);
    // A config that does not parse is reported with the command name, the argument name and the
    // parser's reason.
    if (!config) return Failure{invalid_argument_text(call.name, key, config.error())};
    return config;
}

Result<Json> run_mine_start(const CommandCall& call, AppServices& services) {
    auto config = read_mine_config_arg(call, "cfg");
    if (!config) return config.failure();
    // A failure to start is passed through; on success the reply is JSON null, and the run goes on
    // without holding the call.
    if (auto started = start_mining_run(services.app, *config); !started) return started.failure();
    return Json(nullptr);
}

Result<Json> run_mine_status(const CommandCall&, AppServices&) { return mine_status_reply(mining_status_snapshot()); }

Result<Json> run_mine_source_stats(const CommandCall&, AppServices&) { return mine_source_stats_reply(); }

Result<Json> run_sources_list(const CommandCall&, AppServices&) { return sources_list_json(); }

// The variant's alternative decides how the call is answered: an InPlaceBody returns a Result for
// the dispatcher to answer, while a TaskBody answers through the call's reply itself.
struct CommandEntry {
    std::string_view name;
    std::variant<InPlaceBody, TaskBody> body;
};

// Every command the page may call, one line each.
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
            // The reply pointer is copied before the body runs, because a body may move from
            // `call`; this copy keeps the channel for the answer or the exception answer below.
            const std::shared_ptr<ReplyChannel> reply = call.reply;  // the body may move the call's
            try {
                if (auto in_place = std::get_if<InPlaceBody>(&entry.body))
                    answer(*reply, (*in_place)(call, services));
                else
                    std::get<TaskBody>(entry.body)(call, services);
            } catch (...) {
                // A throw from either kind of body still answers the call, under the table's name
                // for the command.
                answer_exception(*reply, entry.name);
            }
            return true;
        }
    }
    // No name matched, so nothing was answered.
    return false;
}

}  // namespace lanxi
