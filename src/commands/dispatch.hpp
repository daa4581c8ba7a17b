#pragma once
#include "commands/command.hpp"

namespace lanxi {

// The one dispatcher: true when `call.name` is one of the commands (the call
// is then answered, now or by the task it started); false when it is none of
// them (the call is left unanswered for the shell to reject).
bool run_invoke_command(AppServices& services, CommandCall call);

}  // namespace lanxi
