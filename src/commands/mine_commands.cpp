/*
 * Thin bodies over the mining state: each reads its arguments, calls into mine_state or results,
 * and wraps the outcome as JSON.
 */
#include "commands/mine_commands.hpp"

#include "mining/mine_state.hpp"
#include "mining/results.hpp"

namespace lanxi {

Result<Json> cmd_mine_stop(const CommandCall&, AppServices&) {
    // The reply only says the stop flag was raised; it does not wait for a running mine to end.
    stop_flag().exchange(true);
    return Json{{"ok", true}};
}

Result<Json> cmd_mine_results(const CommandCall& call, AppServices&) {
    // `offset` and `limit` are both required; a failure in either ends the call before any results
    // are read.
    const auto offset = read_arg<std::uint64_t>(call, "offset");
    if (!offset) return offset.failure();
    const auto limit = read_arg<std::uint64_t>(call, "limit");
    if (!limit) return limit.failure();
    return mine_results_reply(*offset, *limit);
}

Result<Json> cmd_mine_clear(const CommandCall&, AppServices&) {
    clear_mine_state();
    return Json{{"ok", true}};
}

Result<Json> cmd_mine_stats(const CommandCall&, AppServices&) { return mine_stats_reply(); }

Result<Json> cmd_mine_export(const CommandCall& call, AppServices&) {
    const auto dir = read_arg<std::string>(call, "dir");
    if (!dir) return dir.failure();
    const auto csv = read_arg<bool>(call, "csv");
    if (!csv) return csv.failure();
    // Export failures pass through with their own text; on success the reply is the written path.
    auto path = export_results(*dir, *csv);
    if (!path) return path.failure();
    return Json(*path);
}

}  // namespace lanxi
