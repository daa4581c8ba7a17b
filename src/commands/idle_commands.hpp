#pragma once
// The page's two watch-folder commands.
#include "commands/command.hpp"

namespace lanxi {

Result<Json> cmd_idle_set(const CommandCall& call, AppServices& services);
Result<Json> cmd_idle_status(const CommandCall& call, AppServices& services);


}  // namespace lanxi
