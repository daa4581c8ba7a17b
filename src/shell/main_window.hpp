#pragma once
// The main window: the view with the page in it.
#include "shell/shell.hpp"

namespace lanxi {

// Creates the web context, the view and the window from the main window's
// settings, loads the page and shows the window.
void create_main_window(Shell& shell);

}  // namespace lanxi
