#pragma once
// Provisioning of the web-view loader module and the --dllcheck report.
#include "text/json.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lanxi {

inline constexpr const char* LOADER_FILE_NAME = "WebView2Loader.dll";
inline constexpr const char* DLLCHECK_FILE_NAME = "自检结果.json";

inline constexpr std::array<const char*, 5> WEBVIEW2_EXPORTS = {
    "CompareBrowserVersions",
    "CreateCoreWebView2Environment",
    "CreateCoreWebView2EnvironmentWithOptions",
    "GetAvailableCoreWebView2BrowserVersionString",
    "GetAvailableCoreWebView2BrowserVersionStringWithOptions",
};

// The module carried in the program (loader_image) and its length in bytes.
std::span<const unsigned char> loader_image();
std::uint64_t loader_file_size();

// Where a release may go, worked out from the environment or given by tests.
struct LoaderPlaces {
    std::optional<std::filesystem::path> program_dir;     // none: the program's path has no parent
    std::optional<std::filesystem::path> local_app_data;  // none: LOCALAPPDATA not set
    std::optional<std::filesystem::path> temp_dir;        // none: no temporary folder
};
LoaderPlaces loader_places_from_system();

// True when the file is a regular file, not a link, that belongs to the user
// or root, that neither group nor others can write, and that holds exactly
// the bytes of loader_image().
bool loader_file_ok(const std::filesystem::path& path);

// The folders a copy may be released into, in order: "<LOCALAPPDATA>/MorvaLanxi/runtime",
// the program's folder, "<temp>/MorvaLanxi", "<temp>/MorvaLanxi-<user id>"; those
// whose place is unknown left out. The temporary folder is the one the
// environment names, there yet or not.
std::vector<std::filesystem::path> loader_folders(const LoaderPlaces& places);

// The module to load, by its full path: beside the program, else the first
// folder that holds or takes a copy (a missing one is created, open to the
// user alone), else a new folder of the user's own with a random name in the
// temporary folder; none when no folder works. A folder counts only while no
// other user can write it or any folder above it, so nobody else can put a
// file there or swap the one checked before it is loaded. The copy written
// has mode 0644 whatever the umask. Never fails.
std::optional<std::filesystem::path> ensure_webview2_loader(const LoaderPlaces& places);
std::optional<std::filesystem::path> ensure_webview2_loader();

// Loads the module for the rest of the process; a failure is told on
// standard error with the dynamic loader's own text.
void load_webview2_loader(const std::filesystem::path& path);

// The web-view module as the window obtains it: the module named
// "WebView2Loader.dll" already in the process, never one searched for along
// the library path; may be null. Looked up once per process.
void* webview_module();

// The report for a release result and a module (null: none).
Json dllcheck_report(const std::optional<std::filesystem::path>& released, void* module);

// --dllcheck: re-ensures and loads, writes "自检结果.json" into exe_dir and prints it.
void run_dllcheck();

}  // namespace lanxi
