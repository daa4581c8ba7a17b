/*
 * Enables WebDriver automation on a web context and ties each new session to the main view. Both
 * signal handlers receive the AutomationTarget pointer as data, so a session reports the target's
 * version and, on create-web-view, gets target.view as it stands when the signal fires.
 */
#include "shell/automation.hpp"

namespace lanxi {

namespace {

// Name a WebDriver session reports as its browserName.
constexpr const char* AUTOMATION_APP_NAME = "lanxi";

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    // Returns the view the target holds at that moment, null if none has been set yet.
    return static_cast<const AutomationTarget*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, AUTOMATION_APP_NAME);
    const SemanticVersion& version = static_cast<const AutomationTarget*>(data)->version;
    webkit_application_info_set_version(info, version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

void allow_automation(WebKitWebContext* web_context, const AutomationTarget& target) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started),
                     const_cast<AutomationTarget*>(&target));
}

}  // namespace lanxi
