/*
 * Works out where the program keeps its files, and formats the local time as text. The program's
 * own folder comes from the /proc/self/exe link. The save folder is `data` beside the program, or
 * `MorvaLanxi/data` under the local-data base when that one cannot be written. Settings files go
 * under APPDATA or the XDG config base. The environment is read again on every call, and folders
 * are created on demand with creation errors ignored.
 */
#include "platform/folders.hpp"

#include "text/text.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <unistd.h>

namespace lanxi {
namespace fs = std::filesystem;

namespace {

const char* env_or_null(const char* name) { return std::getenv(name); }

bool set_and_not_empty(const char* value) { return value != nullptr && value[0] != '\0'; }

// The one reader of the XDG base variables. The XDG rules make an empty or a
// relative value invalid: it counts as unset.
std::optional<fs::path> xdg_variable(const char* name) {
    const char* value = env_or_null(name);
    if (!set_and_not_empty(value)) return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

// Errors are dropped on purpose, because callers judge the folder afterwards (usable_save_folder
// checks it) or use the path regardless.
void create_folders_quietly(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
}

}  // namespace

std::optional<fs::path> exe_path() {
    std::error_code ec;
    // This works only where /proc is mounted; otherwise ec is set and callers fall back to ".".
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return std::nullopt;
    return self;
}

fs::path exe_dir() {
    auto self = exe_path();
    if (!self || !self->has_parent_path()) return fs::path(".");
    return self->parent_path();
}

namespace {

// Creates the folder when missing; true when it then takes new files.
bool usable_save_folder(const fs::path& folder) {
    create_folders_quietly(folder);
    std::error_code ec;
    // W_OK lets new entries be added and X_OK lets them be reached; a folder created by root fails
    // this for other users.
    return fs::is_directory(folder, ec) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string default_save_dir() {
    fs::path dir = exe_dir() / "data";
    // An installed copy's folder belongs to root: the user's own data folder
    // (beside the loader's runtime folder) takes its place.
    if (!usable_save_folder(dir)) {
        auto base = local_app_data_dir();
        // LOCALAPPDATA is passed through unchecked, so an empty or relative value is rejected
        // here; when both candidates fail, dir stays at exe_dir/data.
        if (base && base->is_absolute() && usable_save_folder(*base / "MorvaLanxi" / "data"))
            dir = *base / "MorvaLanxi" / "data";
    }
    return path_to_display(dir);
}

fs::path user_data_dir() {
    // APPDATA is honoured exactly when set, even empty; XDG otherwise.
    fs::path base;
    if (const char* appdata = env_or_null("APPDATA")) {
        // With APPDATA set to "", the result is ./MorvaLanxi in the working folder.
        base = appdata[0] ? fs::path(appdata) : fs::path(".");
    } else {
        base = xdg_base_dir(XdgBase::config).value_or(fs::path("."));
    }
    fs::path dir = base / "MorvaLanxi";
    create_folders_quietly(dir);
    return dir;
}

fs::path mine_config_path() { return user_data_dir() / "采集配置.json"; }
fs::path idle_config_path() { return user_data_dir() / "挂机模式.json"; }

std::optional<fs::path> local_app_data_dir() {
    if (const char* local = env_or_null("LOCALAPPDATA")) return fs::path(local);
    return xdg_base_dir(XdgBase::data);
}

std::optional<fs::path> xdg_base_dir(XdgBase which, const char* home_without_env) {
    struct Base {
        const char* variable;
        fs::path under_home;
    };
    static const Base bases[] = {
        {"XDG_CONFIG_HOME", ".config"},
        {"XDG_DATA_HOME", fs::path(".local") / "share"},
        {"XDG_CACHE_HOME", ".cache"},
    };
    // This indexes by the enum's value, so the table's order must match XdgBase: config, data,
    // cache.
    const Base& base = bases[static_cast<std::size_t>(which)];
    if (auto dir = xdg_variable(base.variable)) return dir;
    const char* home = env_or_null("HOME");
    // When HOME is unset or empty, the caller's fallback is used.
    if (!set_and_not_empty(home)) home = home_without_env;
    if (!set_and_not_empty(home)) return std::nullopt;
    return fs::path(home) / base.under_home;
}

fs::path user_folder_path(std::string_view typed) {
    const char* home = env_or_null("HOME");
    // "~user/x" is not expanded; only "~" and "~/..." are.
    if (!set_and_not_empty(home) || !(typed == "~" || typed.starts_with("~/"))) return fs::path(std::string(typed));
    std::string_view rest = typed.substr(1);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return rest.empty() ? fs::path(home) : fs::path(home) / std::string(rest);
}

std::string path_to_display(const fs::path& path) { return decode_utf8(path.native()); }

LocalTime local_time_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so tm_mon 0 becomes month 1.
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string format_time_text(const LocalTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

std::string now_text() { return format_time_text(local_time_now()); }

}  // namespace lanxi
