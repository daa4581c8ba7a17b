#pragma once
// The page's command channel: script messages in, one answer each out.
#include "shell/shell.hpp"

namespace lanxi {

// Registers the page's message handler on `content`; every message goes to
// the shell's built-in commands or its command handler.
void connect_page_bridge(WebKitUserContentManager* content, Shell& shell);

}  // namespace lanxi
