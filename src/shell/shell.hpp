#pragma once
// The one shell of the process: what the window's parts share. Built on the
// main thread, which alone touches its GTK and WebKit objects.
#include "mining/app_handle.hpp"
#include "platform/threads.hpp"
#include "shell/app_context.hpp"
#include "shell/desktop_gtk.hpp"
#include "shell/event_pump.hpp"
#include "shell/window_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lanxi {

// Writes "蓝汐助手启动失败: <description>" on standard error and ends the process.
[[noreturn]] void startup_failure(const std::string& description);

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

struct Shell {
    explicit Shell(ShellOptions options, AppContext ctx)
        : context(std::move(ctx)), handler(std::move(options.handler)), automation(options.automation) {}

    AppContext context;
    CommandHandler handler;
    bool automation;
    Pump pump;
    ShellAppHandle app{pump};
    GtkDialogs dialogs;
    GioDesktopOpener opener;
    AppServices services{app, dialogs, opener};
    WebKitWebContext* web_context = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;
};

}  // namespace lanxi
