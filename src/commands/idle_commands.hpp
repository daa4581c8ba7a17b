#pragma once
// The page's two watch-folder commands. Both answer from a task: the watch
// folder may be on a disk that is slow or hangs.
#include "commands/command.hpp"

namespace lanxi {

void cmd_idle_set(CommandCall& call, AppServices& services);
void cmd_idle_status(CommandCall& call, AppServices& services);

}  // namespace lanxi
