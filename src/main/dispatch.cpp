// Placeholder until the command table lands: no command is known yet.
#include "main/dispatch.hpp"

namespace lanxi {

bool run_invoke_command(AppServices&, CommandCall) { return false; }

}  // namespace lanxi
