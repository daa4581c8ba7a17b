#include "idle/idle_config.hpp"

#include "main/state.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "text/json.hpp"
#include "text/text.hpp"

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace lanxi {

namespace fs = std::filesystem;

std::optional<IdleCfg> parse_idle_config(std::string_view text) {
    // The JSON reader would skip a byte-order mark; the file format does not allow one.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;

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
    if (!read_ok(read)) return IdleCfg{};
    const std::string& text = std::get<0>(read);
    if (!is_valid_utf8(text)) return IdleCfg{};
    return parse_idle_config(text).value_or(IdleCfg{});
}

std::string idle_config_text(const IdleCfg& cfg) {
    return std::string("{\n  \"enabled\": ") + (cfg.enabled ? "true" : "false") + ",\n  \"dir\": " +
           to_compact(Json(cfg.dir)) + "\n}";
}

namespace {

std::string system_text(int err) { return std::system_category().message(err); }

}  // namespace

std::optional<std::string> write_idle_config(const IdleCfg& cfg) {
    const fs::path target = idle_config_path();
    fs::path temp = target;
    temp += ".tmp-" + std::to_string(::getpid());
    const std::string text = idle_config_text(cfg);

    FileHandle file(std::fopen(temp.c_str(), "wb"));
    if (!file) return system_text(errno);
    bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    int err = written ? 0 : errno;
    if (std::fclose(file.release()) != 0 && written) {
        written = false;
        err = errno;
    }
    std::error_code ec;
    if (written) {
        fs::rename(temp, target, ec);
        if (!ec) return std::nullopt;
        err = ec.value();
    }
    fs::remove(temp, ec);
    return system_text(err ? err : EIO);
}

}  // namespace lanxi
