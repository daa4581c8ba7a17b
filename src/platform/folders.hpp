#pragma once
// Where the program keeps its files, and the local time as text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lanxi {

// Full path of the program's file; none when the system does not give it.
std::optional<std::filesystem::path> exe_path();
// Folder of the program's file; "." when it cannot be worked out.
std::filesystem::path exe_dir();
// `data` in exe_dir, created on demand, as display text; when that folder
// cannot be created or written, `MorvaLanxi/data` in local_app_data_dir
// (created on demand) when that one can be.
std::string default_save_dir();
// `MorvaLanxi` under $APPDATA (or the XDG fallbacks), created on every call.
std::filesystem::path user_data_dir();
std::filesystem::path mine_config_path();  // user_data_dir / "采集配置.json"
std::filesystem::path idle_config_path();  // user_data_dir / "挂机模式.json"

// The folder named by LOCALAPPDATA (or its XDG fallbacks); none when not set.
std::optional<std::filesystem::path> local_app_data_dir();

enum class XdgBase { config, data, cache };
// $XDG_CONFIG_HOME, $XDG_DATA_HOME or $XDG_CACHE_HOME when it is an absolute
// path, else .config, .local/share or .cache under $HOME, or under
// `home_without_env` when HOME is unset or empty; none when neither is given.
std::optional<std::filesystem::path> xdg_base_dir(XdgBase which, const char* home_without_env = nullptr);

// A folder the user names (save, export, watch): "~" alone or at the start
// of "~/..." stands for $HOME, as in a shell; anything else is taken as it
// is, and so is every text while HOME is unset or empty.
std::filesystem::path user_folder_path(std::string_view typed);

// A path as UTF-8 display text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_to_display(const std::filesystem::path& path);

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime local_time_now();

// "YYYY-MM-DD hh:mm:ss" (year padded to at least four digits).
std::string format_time_text(const LocalTime& t);
std::string now_text();

}  // namespace lanxi
