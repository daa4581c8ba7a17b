#pragma once
// The window mode: a GTK window with a WebKit view showing the built-in page.
#include "commands/command.hpp"
#include "shell/asset_table.hpp"

#include <functional>
#include <string>
#include <vector>

namespace lanxi {

// Every program command of the page goes through one handler; false means the
// name is unknown and the shell rejects the call itself.
using CommandHandler = std::function<bool(AppServices&, CommandCall)>;

struct ShellOptions {
    CommandHandler handler;
    AssetTable assets;
    bool automation = false;  // accept a WebDriver session (tests)
};

// The shell's own rejection of a command nobody knows.
std::string command_not_found_text(const std::string& name);

// Forwards the call unchanged to the dispatcher.
bool invoke_handler_shim(AppServices& services, CommandCall call);

// True when `args` holds "--automation".
bool automation_requested(const std::vector<std::string>& args);

// Builds the context on a start-up thread, opens the window, runs the setup
// step and the event loop; ends the process (status 0 once the window closes,
// non-zero with a message on standard error when the shell cannot start).
[[noreturn]] void run_shell(ShellOptions options);

// The program's window: the dispatcher and the packed page.
[[noreturn]] void run_window_shell(const std::vector<std::string>& args);

}  // namespace lanxi
