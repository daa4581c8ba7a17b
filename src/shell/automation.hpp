#pragma once
// WebDriver sessions on the main view (tests).
#include "shell/app_context.hpp"

#include <webkit2/webkit2.h>

namespace lanxi {

// What a session drives, and the version it reports.
struct AutomationTarget {
    WebKitWebView* view = nullptr;  // set once the view exists
    SemanticVersion version;
};

// Lets `web_context` accept a session, which drives `target.view`. `target`
// lives as long as the process.
void allow_automation(WebKitWebContext* web_context, const AutomationTarget& target);

}  // namespace lanxi
