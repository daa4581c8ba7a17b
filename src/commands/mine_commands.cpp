#include "commands/mine_commands.hpp"

#include "mining/mine_state.hpp"
#include "mining/results.hpp"

namespace lanxi {

void cmd_mine_stop(CommandCall& call, AppServices&) {
    stop_flag().exchange(true);
    call.reply->resolve(Json{{"ok", true}});
}

void cmd_mine_results(CommandCall& call, AppServices&) {
    const auto offset = read_required_unsigned(call, "offset");
    if (!offset) return;
    const auto limit = read_required_unsigned(call, "limit");
    if (!limit) return;
    call.reply->resolve(mine_results_reply(*offset, *limit));
}

void cmd_mine_clear(CommandCall& call, AppServices&) {
    clear_mine_state();
    call.reply->resolve(Json{{"ok", true}});
}

void cmd_mine_stats(CommandCall& call, AppServices&) { call.reply->resolve(mine_stats_reply()); }

void cmd_mine_export(CommandCall& call, AppServices&) {
    const auto dir = read_required_text(call, "dir");
    if (!dir) return;
    const auto csv = read_required_bool(call, "csv");
    if (!csv) return;
    ExportOutcome outcome = export_results(*dir, *csv);
    if (outcome.ok)
        call.reply->resolve(Json(outcome.text));
    else
        call.reply->reject(outcome.text);
}

}  // namespace lanxi
