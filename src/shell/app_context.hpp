#pragma once
// What the window is built from. Built once, on the start-up thread; read-only
// afterwards. No GTK here.
#include "shell/asset_table.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lanxi {

// Both from the build's one version number (see CMakeLists.txt).
inline constexpr const char* PRODUCT_NAME = "蓝汐v" LANXI_DISPLAY_VERSION;
inline constexpr const char* PACKAGE_VERSION = LANXI_PACKAGE_VERSION;
inline constexpr const char* APP_IDENTIFIER = "com.morva.lanxi";
// The page's origin on the shell's own scheme.
inline constexpr const char* ASSET_SCHEME = "lanxi";
inline constexpr const char* ASSET_ORIGIN = "lanxi://localhost";

// The addresses the view may show: the origin and what lies under it (its own
// scheme with its own host, nothing else), and the empty page.
bool is_page_address(std::string_view address);

inline constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src ipc: http://ipc.localhost";

struct SemanticVersion {
    unsigned major = 0, minor = 0, patch = 0;
};
// "4.5.0" and the like: three whole numbers, no pre-release or build part.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct MainWindowSettings {
    std::string label = "main";
    std::string page = "index.html";
    std::string title = PRODUCT_NAME;
    double width = 1180, height = 760;
    double min_width = 960, min_height = 620;
    bool centered = true;
    bool resizable = true;
    bool zoom_hotkeys = false;
    bool developer_tools = false;
};

// The page's one grant: the shell's built-in command groups it may call.
struct Capability {
    std::string window = "main";
    std::array<std::string_view, 9> permissions = {
        "core:app:default",      "core:event:default",   "core:image:default",
        "core:menu:default",     "core:path:default",    "core:resources:default",
        "core:tray:default",     "core:webview:default", "core:window:default",
    };
    bool grants(std::string_view permission) const;
};

struct AppContext {
    std::string product_name = PRODUCT_NAME;
    SemanticVersion version;
    std::string identifier = APP_IDENTIFIER;
    MainWindowSettings main_window;
    std::string content_security_policy = CONTENT_SECURITY_POLICY;
    Capability capability;
    std::array<std::span<const unsigned char>, 2> icon_pngs;  // 32x32 and 128x128
    std::string_view page_object_script;
    AssetTable assets;
};

// Throws std::runtime_error when the built-in version does not parse.
AppContext build_app_context(AssetTable assets);

// Carried in the program (see embedded.cpp).
std::string_view page_object_script();
std::span<const unsigned char> icon_png_32();
std::span<const unsigned char> icon_png_128();

}  // namespace lanxi
