/*
 * Reads and writes the watch-folder setting file. read_idle_config reads the file within a size
 * bound, checks that it is UTF-8, and parses it with parse_idle_config. It falls back to the
 * defaults on any problem except system trouble. write_idle_config writes idle_config_text's fixed
 * four-line form, and only within the size the reader accepts.
 */
#include "idle/idle_config.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "text/json.hpp"
#include "text/text.hpp"

#include <cerrno>
#include <utility>

namespace lanxi {

std::optional<IdleCfg> parse_idle_config(std::string_view text) {
    // A member given twice makes the file invalid, not its last value.
    bool seen_enabled = false, seen_dir = false;
    // The parser calls this for each member key along with its depth; only top-level "enabled" and
    // "dir" are tracked, and returning false at a second sighting rejects the whole text.
    auto once = [&](std::size_t depth, const std::string& key) {
        if (depth != 1) return true;
        bool* seen = key == "enabled" ? &seen_enabled : key == "dir" ? &seen_dir : nullptr;
        if (!seen) return true;
        return !std::exchange(*seen, true);
    };
    std::optional<Json> parsed = parse_bounded_json(text, IDLE_CONFIG_MAX_DEPTH, TooDeep::refuse, once);
    if (!parsed) return std::nullopt;
    const Json& value = *parsed;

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
    // In an object both members are optional and others are ignored, but a present member of the
    // wrong type fails the setting.
    if (value.is_object()) {
        if (auto it = value.find("enabled"); it != value.end() && !take_enabled(*it)) return std::nullopt;
        if (auto it = value.find("dir"); it != value.end() && !take_dir(*it)) return std::nullopt;
        return cfg;
    }
    if (value.is_array()) {
        // Values go by position: [] keeps the defaults, [true] sets only enabled, [true, "/w"]
        // sets both, and three items fail.
        if (value.size() > 2) return std::nullopt;
        if (value.size() >= 1 && !take_enabled(value[0])) return std::nullopt;
        if (value.size() == 2 && !take_dir(value[1])) return std::nullopt;
        return cfg;
    }
    return std::nullopt;
}

IdleCfg load_idle_config() { return read_idle_config().value_or(IdleCfg{}); }

Result<IdleCfg> read_idle_config() {
    const BoundedRead read = read_small_file_bounded(idle_config_path(), IDLE_CONFIG_MAX_BYTES);
    // 0 means the file was read; the four errors below are the system's own trouble; any other
    // error, such as a missing file, gives the defaults.
    switch (read.error) {
    case 0: break;
    // The system's own trouble, not the file's.
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EIO: return Failure{system_error_text(read.error)};
    default: return IdleCfg{};
    }
    const std::string& text = read.bytes;
    if (!is_valid_utf8(text)) return IdleCfg{};
    return parse_idle_config(text).value_or(IdleCfg{});
}

std::string idle_config_text(const IdleCfg& cfg) {
    return std::string("{\n  \"enabled\": ") + (cfg.enabled ? "true" : "false") + ",\n  \"dir\": " +
           to_compact(Json(cfg.dir)) + "\n}";
}

Result<void> write_idle_config(const IdleCfg& cfg) {
    const std::string text = idle_config_text(cfg);
    // A file that would be refused when read is not written.
    if (text.size() > IDLE_CONFIG_MAX_BYTES) return Failure{system_error_text(EFBIG)};
    return write_file_atomically(idle_config_path(), text);
}

}  // namespace lanxi
