#pragma once
// The page's two watch-folder commands.
#include "commands/command.hpp"

namespace lanxi {

void cmd_idle_set(CommandCall& call, AppServices& services);
void cmd_idle_status(CommandCall& call, AppServices& services);


}  // namespace lanxi
