#include "idle/idle_status.hpp"

#include "idle/idle_config.hpp"
#include "idle/idle_files.hpp"
#include "idle/idle_state.hpp"
#include "platform/folders.hpp"
#include "text/text.hpp"

#include <filesystem>

namespace lanxi {

namespace fs = std::filesystem;

IdleStatus idle_status_record() {
    IdleCfg cfg = load_idle_config();
    IdleStatus status;
    status.enabled = cfg.enabled;
    status.dir = cfg.dir;
    {
        auto idle = lock_idle_state();
        status.last_file = idle->last_file;
        status.last_time = idle->last_time;
        status.processed = idle->processed;
        status.message = idle->message;
    }
    std::string_view folder = trim(cfg.dir);
    if (cfg.enabled && !folder.empty()) status.pending = list_txt_files(user_folder_path(folder)).size();
    return status;
}

Json idle_status_json(const IdleStatus& s) {
    return Json{{"dir", s.dir},           {"enabled", s.enabled},     {"last_file", s.last_file},
                {"last_time", s.last_time}, {"message", s.message}, {"pending", s.pending},
                {"processed", s.processed}};
}

Json idle_status() {
    // One read of the file serves the setting and the status.
    const IdleStatus status = idle_status_record();
    return Json{{"dir", status.dir}, {"enabled", status.enabled}, {"status", idle_status_json(status)}};
}

Result<Json> idle_set(bool enabled, const std::string& dir) {
    // Kept as the folder it names, which the window then shows.
    const std::string folder = user_folder_path(trim(dir)).string();
    if (enabled) {
        if (folder.empty()) return Failure{"请先选择「待使用关键词目录」"};
        if (!is_existing_folder(fs::path(folder))) return Failure{"待使用关键词目录不存在"};
    }
    if (auto written = write_idle_config(IdleCfg{enabled, folder}); !written)
        return Failure{"写入挂机配置失败：" + written.error()};
    lock_idle_state()->message = enabled ? IDLE_MSG_ENABLED : IDLE_MSG_DISABLED;
    return idle_status();
}

}  // namespace lanxi
