#pragma once
// The page's command channel: script messages in, one answer each out.
#include "commands/command.hpp"
#include "shell/app_context.hpp"
#include "shell/command_handler.hpp"
#include "shell/event_pump.hpp"

#include <webkit2/webkit2.h>

namespace lanxi {

// What the page's calls reach. Lives as long as the process.
struct PageBridge {
    const AppContext& context;      // the page's grant and the main window's label
    CommandHandler handler;
    AppServices& services;
    Pump& pump;                     // carries the answers of tasks to the main thread
    WebKitWebView* view = nullptr;  // the view whose page may call; set once it exists
};

// Registers the page's message handler on `content`; every message goes to
// the shell's built-in commands or `bridge.handler`.
void connect_page_bridge(WebKitUserContentManager* content, PageBridge& bridge);

}  // namespace lanxi
