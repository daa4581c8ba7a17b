#include "bootstrap/webview2_loader.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace lanxi {

namespace {

// The mode of the program's own copy: nobody else may write it, whatever the umask.
constexpr mode_t LOADER_FILE_MODE = 0644;
constexpr mode_t OTHERS_WRITE = S_IWGRP | S_IWOTH;

// Writes the whole image; false on any failure.
bool write_image(const fs::path& path) {
    auto image = loader_image();
    return write_file_atomically(path, {reinterpret_cast<const char*>(image.data()), image.size()}, LOADER_FILE_MODE)
        .ok();
}

// Creates the folder and the folders missing above it, each new one open to
// the user alone. True when the folder is there in the end.
bool make_private_folders(const fs::path& folder) {
    fs::path prefix;
    for (const fs::path& part : folder) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) break;
    }
    std::error_code ec;
    return fs::is_directory(folder, ec);
}

bool owned_by_user_or_root(const struct stat& st) { return st.st_uid == ::geteuid() || st.st_uid == 0; }

// The folder's real path when no other user can change what it holds: the
// folder and each folder above it belong to the user or root, the folder lets
// nobody else write, and a folder above that others may write is sticky (its
// entries, all of them the user's or root's on the way here, stay with their
// owners). None otherwise.
std::optional<fs::path> private_folder(const fs::path& folder) {
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    for (fs::path at = real;; at = at.parent_path()) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !owned_by_user_or_root(st)) return std::nullopt;
        if ((st.st_mode & OTHERS_WRITE) != 0 && (at == real || (st.st_mode & S_ISVTX) == 0)) return std::nullopt;
        if (at == at.parent_path()) return real;
    }
}

std::optional<fs::path> release_into(const fs::path& folder) {
    if (!make_private_folders(folder)) return std::nullopt;
    const auto real = private_folder(folder);
    if (!real) return std::nullopt;
    const fs::path target = *real / LOADER_FILE_NAME;
    if (loader_file_ok(target)) return target;
    // Whatever is at the name, a link included, is replaced in one step.
    if (!write_image(target)) return std::nullopt;
    if (loader_file_ok(target)) return target;
    return std::nullopt;
}

// The name of the user's own folder in the temporary folder, beside the shared one.
std::string own_temp_name() { return "MorvaLanxi-" + std::to_string(::geteuid()); }

// A folder of the user's own under `temp` whose name nobody can take first:
// the last resort when another user holds the names the user's would have.
std::optional<fs::path> fresh_private_folder(const fs::path& temp) {
    std::string name = (temp / (own_temp_name() + "-XXXXXX")).native();
    if (::mkdtemp(name.data()) == nullptr) return std::nullopt;  // made 0700
    return fs::path(name);
}

// The first of TMPDIR, TMP, TEMP and TEMPDIR that is set and not empty, else
// "/tmp": the places the system's temporary folder comes from, whether or not
// the folder is there yet.
fs::path temp_folder_from_environment() {
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = ::secure_getenv(name);
        if (value != nullptr && value[0] != '\0') return fs::path(value);
    }
    return fs::path("/tmp");
}

}  // namespace

LoaderPlaces loader_places_from_system() {
    LoaderPlaces places;
    if (auto self = exe_path(); self && self->has_parent_path()) places.program_dir = self->parent_path();
    places.local_app_data = local_app_data_dir();
    places.temp_dir = temp_folder_from_environment();
    return places;
}

bool loader_file_ok(const fs::path& path) {
    // The file itself, never what a link names: another user's file, a hard
    // link to one included, or one that others may write could change under
    // the running program, since the module is mapped from it. Its folder is
    // checked by the caller, so nobody else can swap it before it is read.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !owned_by_user_or_root(st) ||
        (st.st_mode & OTHERS_WRITE) != 0)
        return false;
    // Its bytes, not just its length.
    const auto image = loader_image();
    const auto bytes = read_small_file(path, image.size(), Links::refuse);
    return bytes && std::string_view(*bytes) ==
                        std::string_view(reinterpret_cast<const char*>(image.data()), image.size());
}

std::vector<fs::path> loader_folders(const LoaderPlaces& places) {
    std::vector<fs::path> folders;
    if (places.local_app_data) folders.push_back(*places.local_app_data / "MorvaLanxi" / "runtime");
    if (places.program_dir) folders.push_back(*places.program_dir);
    if (places.temp_dir) {
        folders.push_back(*places.temp_dir / "MorvaLanxi");
        // Another user may own the shared name: each user also has one of their own.
        folders.push_back(*places.temp_dir / own_temp_name());
    }
    return folders;
}

std::optional<fs::path> ensure_webview2_loader(const LoaderPlaces& places) {
    if (places.program_dir) {
        if (const auto real = private_folder(*places.program_dir)) {
            fs::path beside = *real / LOADER_FILE_NAME;
            if (loader_file_ok(beside)) return beside;
        }
    }
    for (const fs::path& folder : loader_folders(places)) {
        if (auto found = release_into(folder)) return found;
    }
    if (places.temp_dir) {
        if (const auto fresh = fresh_private_folder(*places.temp_dir)) {
            if (auto found = release_into(*fresh)) return found;
            ::rmdir(fresh->c_str());  // the empty folder this call made
        }
    }
    return std::nullopt;
}

std::optional<fs::path> ensure_webview2_loader() { return ensure_webview2_loader(loader_places_from_system()); }

void load_webview2_loader(const fs::path& path) {
    // Never closed: the module serves the window for the life of the process.
    if (dlopen(path.c_str(), RTLD_NOW) != nullptr) return;
    // The window would only say that the module is missing: say why here.
    const char* why = dlerror();
    std::fprintf(stderr, "%s\n", why != nullptr ? why : path.c_str());
}

namespace {

// The path a module named "WebView2Loader.dll" was loaded from, when one is
// in the process. Only the modules already loaded are looked at: a lookup by
// the bare name would also open files along the library path.
std::optional<std::string> loaded_module_path() {
    std::optional<std::string> found;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, std::size_t, void* data) {
            const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const std::size_t slash = name.rfind('/');
            if (slash == std::string_view::npos || name.substr(slash + 1) != LOADER_FILE_NAME) return 0;
            *static_cast<std::optional<std::string>*>(data) = std::string(name);
            return 1;
        },
        &found);
    return found;
}

}  // namespace

void* webview_module() {
    static std::once_flag once;
    static void* module = nullptr;
    std::call_once(once, [] {
        // A full path with RTLD_NOLOAD only finds the module that is there.
        if (const auto path = loaded_module_path()) module = dlopen(path->c_str(), RTLD_NOW | RTLD_NOLOAD);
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
