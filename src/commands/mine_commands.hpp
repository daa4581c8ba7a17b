#pragma once
// The result, statistics, export and stop commands of the mining engine.
#include "commands/command.hpp"

namespace lanxi {

// Command bodies: each reads its own arguments.
Result<Json> cmd_mine_stop(const CommandCall& call, AppServices& services);
Result<Json> cmd_mine_results(const CommandCall& call, AppServices& services);
Result<Json> cmd_mine_clear(const CommandCall& call, AppServices& services);
Result<Json> cmd_mine_stats(const CommandCall& call, AppServices& services);
Result<Json> cmd_mine_export(const CommandCall& call, AppServices& services);

}  // namespace lanxi
