#include "shell/automation.hpp"

namespace lanxi {

namespace {

// Name a WebDriver session reports as its browserName.
constexpr const char* AUTOMATION_APP_NAME = "lanxi";

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, AUTOMATION_APP_NAME);
    const SemanticVersion& version = static_cast<Shell*>(data)->context.version;
    webkit_application_info_set_version(info, version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

bool automation_requested(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == "--automation") return true;
    return false;
}

void allow_automation(Shell& shell) {
    webkit_web_context_set_automation_allowed(shell.web_context, TRUE);
    g_signal_connect(shell.web_context, "automation-started", G_CALLBACK(on_automation_started), &shell);
}

}  // namespace lanxi
