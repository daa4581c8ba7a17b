#pragma once
// WebDriver sessions on the main view (tests).
#include "shell/shell.hpp"

namespace lanxi {

// Lets `shell.web_context` accept a session, which drives `shell.view`.
void allow_automation(Shell& shell);

}  // namespace lanxi
