#pragma once
// The main window: the view with the page in it, and the one shell of the
// process that it is assembled from.
#include "commands/command.hpp"
#include "mining/app_handle.hpp"
#include "platform/threads.hpp"
#include "shell/app_context.hpp"
#include "shell/automation.hpp"
#include "shell/command_handler.hpp"
#include "shell/desktop_gtk.hpp"
#include "shell/event_pump.hpp"
#include "shell/page_bridge.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lanxi {

class ShellAppHandle final : public AppHandle {
public:
    explicit ShellAppHandle(Pump& pump) : pump_(pump) {}
    void emit(std::string_view event, std::string payload_json) override {
        pump_.push_event(event, std::move(payload_json));
    }
    void spawn(std::function<void()> task) override { spawn_detached(std::move(task)); }
    std::vector<SourceResult> fetch_group(std::span<const std::string> ids, const std::string& keyword) override {
        return fetch_source_group(ids, keyword);
    }

private:
    Pump& pump_;
};

// What the window's parts share. Built on the main thread, which alone
// touches its GTK and WebKit objects; lives as long as the process.
struct Shell {
    Shell(CommandHandler handler, bool automation, AppContext ctx)
        : context(std::move(ctx)),
          automation(automation),
          bridge{context, std::move(handler), services, pump, nullptr},
          automation_target{nullptr, context.version} {}

    AppContext context;
    bool automation;
    Pump pump;
    ShellAppHandle app{pump};
    GtkDialogs dialogs;
    GioDesktopOpener opener;
    AppServices services{app, dialogs, opener};
    PageBridge bridge;
    AutomationTarget automation_target;
};

// Creates the web context, the view and the window from the main window's
// settings, gives each part of the shell what it uses, loads the page and
// shows the window.
void create_main_window(Shell& shell);

}  // namespace lanxi
