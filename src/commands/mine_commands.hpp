#pragma once
// The result, statistics, export and stop commands of the mining engine.
#include "commands/command.hpp"

namespace lanxi {

// Command bodies: each reads its arguments and answers the call.
void cmd_mine_stop(CommandCall& call, AppServices& services);
void cmd_mine_results(CommandCall& call, AppServices& services);
void cmd_mine_clear(CommandCall& call, AppServices& services);
void cmd_mine_stats(CommandCall& call, AppServices& services);
void cmd_mine_export(CommandCall& call, AppServices& services);

}  // namespace lanxi
