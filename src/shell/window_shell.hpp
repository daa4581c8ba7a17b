#pragma once
// The window mode: a GTK window with a WebKit view showing the built-in page.
#include "shell/asset_table.hpp"
#include "shell/command_handler.hpp"

#include <string>
#include <vector>

namespace lanxi {

struct ShellOptions {
    CommandHandler handler;
    AssetTable assets;
    bool automation = false;  // accept a WebDriver session (tests)
};

// True when `args` holds "--automation".
bool automation_requested(const std::vector<std::string>& args);

// Builds the context on a start-up thread, opens the window, runs the setup
// step and the event loop; ends the process (status 0 once the window closes,
// non-zero with a message on standard error when the shell cannot start).
[[noreturn]] void run_shell(ShellOptions options);

// The program's window: the dispatcher and the packed page.
[[noreturn]] void run_window_shell(const std::vector<std::string>& args);

}  // namespace lanxi
