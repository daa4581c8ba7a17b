#include "bootstrap/webview2_loader.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace lanxi {

namespace {

// Writes the whole image; false on any failure.
bool write_image(const fs::path& path) {
    auto image = loader_image();
    return write_file_atomically(path, {reinterpret_cast<const char*>(image.data()), image.size()}).ok();
}

std::optional<fs::path> release_into(const fs::path& folder) {
    std::error_code ec;
    fs::path target = folder / LOADER_FILE_NAME;
    if (loader_file_ok(target)) {
        // Checked twice: a file of the right size found here is taken as it is.
        if (loader_file_ok(target)) return target;
        return std::nullopt;
    }
    fs::create_directories(folder, ec);
    if (ec && !fs::is_directory(folder)) return std::nullopt;
    // A file of the wrong size at the name is replaced in one step.
    if (!write_image(target)) return std::nullopt;
    if (loader_file_ok(target)) return target;
    return std::nullopt;
}

}  // namespace

LoaderPlaces loader_places_from_system() {
    LoaderPlaces places;
    if (auto self = exe_path(); self && self->has_parent_path()) places.program_dir = self->parent_path();
    places.local_app_data = local_app_data_dir();
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (!ec) places.temp_dir = temp;
    return places;
}

bool loader_file_ok(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return !ec && size == loader_file_size();
}

std::vector<fs::path> loader_folders(const LoaderPlaces& places) {
    std::vector<fs::path> folders;
    if (places.local_app_data) folders.push_back(*places.local_app_data / "MorvaLanxi" / "runtime");
    if (places.program_dir) folders.push_back(*places.program_dir);
    if (places.temp_dir) folders.push_back(*places.temp_dir / "MorvaLanxi");
    return folders;
}

std::optional<fs::path> ensure_webview2_loader(const LoaderPlaces& places) {
    if (places.program_dir) {
        fs::path beside = *places.program_dir / LOADER_FILE_NAME;
        if (loader_file_ok(beside)) return beside;
    }
    for (const fs::path& folder : loader_folders(places)) {
        if (auto found = release_into(folder)) return found;
    }
    return std::nullopt;
}

std::optional<fs::path> ensure_webview2_loader() { return ensure_webview2_loader(loader_places_from_system()); }

void load_webview2_loader(const fs::path& path) {
    // Never closed: the module serves the window for the life of the process.
    (void)dlopen(path.c_str(), RTLD_NOW);
}

void* webview_module() {
    static std::once_flag once;
    static void* module = nullptr;
    std::call_once(once, [] {
        module = dlopen(LOADER_FILE_NAME, RTLD_NOW | RTLD_NOLOAD);
        if (!module) module = dlopen(LOADER_FILE_NAME, RTLD_NOW);
    });
    return module;
}

Json dllcheck_report(const std::optional<fs::path>& released, void* module) {
    Json entries = Json::array();
    bool all = true;
    for (const char* name : WEBVIEW2_EXPORTS) {
        bool resolved = module != nullptr && dlsym(module, name) != nullptr;
        all = all && resolved;
        entries.push_back(Json{{"name", name}, {"resolved", resolved}});
    }
    return Json{{"all_resolved", all},
                {"dll_released_to", released ? path_to_display(*released) : std::string()},
                {"entries", std::move(entries)},
                {"module_loaded", module != nullptr}};
}

void run_dllcheck() {
    auto released = ensure_webview2_loader();
    if (released) load_webview2_loader(*released);
    std::string text = to_pretty(dllcheck_report(released, webview_module())) + "\n";
    (void)write_file_atomically(exe_dir() / DLLCHECK_FILE_NAME, text);  // skipped when it cannot be written
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace lanxi
