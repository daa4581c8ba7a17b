#pragma once
// The page's program commands, as the window is given them. No GTK here.
#include "commands/command.hpp"

#include <functional>
#include <string>

namespace lanxi {

// Every program command of the page goes through one handler; false means the
// name is unknown and the shell rejects the call itself.
using CommandHandler = std::function<bool(AppServices&, CommandCall)>;

// The shell's own rejection of a command nobody knows.
std::string command_not_found_text(const std::string& name);

}  // namespace lanxi
