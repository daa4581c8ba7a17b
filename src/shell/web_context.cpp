#include "shell/web_context.hpp"

#include "bootstrap/webview2_loader.hpp"
#include "loader/webview2_loader.h"
#include "platform/folders.hpp"
#include "shell/app_context.hpp"
#include "shell/startup_failure.hpp"

#include <dlfcn.h>
#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace lanxi {

namespace {

// The desktop's per-user folders, not LOCALAPPDATA: that variable only steers
// where the loader module is released. Not GLib's own: it takes a relative XDG
// value as it is, which the XDG rules make invalid.
std::string user_folder(XdgBase which) {
    const fs::path base = xdg_base_dir(which, g_get_home_dir()).value_or(fs::path("."));
    return (base / APP_IDENTIFIER).string();
}

}  // namespace

WebKitWebContext* create_web_context() {
    void* module = webview_module();
    if (!module) startup_failure("找不到 WebView2Loader.dll，无法创建主窗口");
    auto create = reinterpret_cast<CreateEnvironmentWithOptionsFn>(
        dlsym(module, "CreateCoreWebView2EnvironmentWithOptions"));
    if (!create) startup_failure("WebView2Loader.dll 缺少入口 CreateCoreWebView2EnvironmentWithOptions");
    void* environment = nullptr;
    int rc = create(user_folder(XdgBase::data).c_str(), user_folder(XdgBase::cache).c_str(), &environment);
    if (rc != LANXI_LOADER_OK || !environment) {
        char text[96];
        std::snprintf(text, sizeof text, "无法创建 WebView2 环境（0x%08X）", static_cast<unsigned>(rc));
        startup_failure(text);
    }
    return WEBKIT_WEB_CONTEXT(environment);
}

}  // namespace lanxi
