#include "idle/idle_config.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "text/json.hpp"
#include "text/text.hpp"

namespace lanxi {

std::optional<IdleCfg> parse_idle_config(std::string_view text) {
    // The JSON reader would skip a byte-order mark; the file format does not allow one.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    // The JSON reader stops at a NUL byte and would take what is before it.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;

    bool repeated = false;
    bool seen_enabled = false, seen_dir = false;
    auto note_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            bool* seen = key == "enabled" ? &seen_enabled : key == "dir" ? &seen_dir : nullptr;
            if (seen) {
                if (*seen) repeated = true;
                *seen = true;
            }
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), note_keys, /*allow_exceptions=*/false);
    if (value.is_discarded() || repeated) return std::nullopt;

    IdleCfg cfg;
    auto take_enabled = [&](const Json& v) {
        if (!v.is_boolean()) return false;
        cfg.enabled = v.get<bool>();
        return true;
    };
    auto take_dir = [&](const Json& v) {
        if (!v.is_string()) return false;
        cfg.dir = v.get<std::string>();
        return true;
    };
    if (value.is_object()) {
        if (auto it = value.find("enabled"); it != value.end() && !take_enabled(*it)) return std::nullopt;
        if (auto it = value.find("dir"); it != value.end() && !take_dir(*it)) return std::nullopt;
        return cfg;
    }
    if (value.is_array()) {
        if (value.size() > 2) return std::nullopt;
        if (value.size() >= 1 && !take_enabled(value[0])) return std::nullopt;
        if (value.size() == 2 && !take_dir(value[1])) return std::nullopt;
        return cfg;
    }
    return std::nullopt;
}

IdleCfg load_idle_config() {
    auto read = read_whole_file(idle_config_path());
    if (!read) return IdleCfg{};
    const std::string& text = *read;
    if (!is_valid_utf8(text)) return IdleCfg{};
    return parse_idle_config(text).value_or(IdleCfg{});
}

std::string idle_config_text(const IdleCfg& cfg) {
    return std::string("{\n  \"enabled\": ") + (cfg.enabled ? "true" : "false") + ",\n  \"dir\": " +
           to_compact(Json(cfg.dir)) + "\n}";
}

Result<void> write_idle_config(const IdleCfg& cfg) {
    return write_file_atomically(idle_config_path(), idle_config_text(cfg));
}

}  // namespace lanxi
