#pragma once
// The watch-folder setting, kept in "挂机模式.json" and read anew by every user.
#include "platform/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lanxi {

struct IdleCfg {
    bool enabled = false;
    std::string dir;

    bool operator==(const IdleCfg&) const = default;
};

// Longest "挂机模式.json" read or written. Every folder that can be turned on
// is a path the system takes (under 4096 bytes), and its text stays under six
// times that even with every byte escaped; a longer file gives the defaults,
// and a setting whose file would be longer is not written (EFBIG).
inline constexpr std::uint64_t IDLE_CONFIG_MAX_BYTES = 64u * 1024u;

// The setting in a file's text: an object with "enabled" and "dir", or an
// array of at most [enabled, dir]. None for anything else.
std::optional<IdleCfg> parse_idle_config(std::string_view text);

// The file's setting; the defaults (off, no folder) on any problem.
IdleCfg load_idle_config();

// The file's setting, the defaults when it is missing or holds anything else;
// or the system's text when the system kept it from being read now (out of
// descriptors or memory, an I/O error), which says nothing of the setting.
Result<IdleCfg> read_idle_config();

// The file's exact text: four lines, no final line feed.
std::string idle_config_text(const IdleCfg& cfg);

// Replaces "挂机模式.json" in one step (write_file_atomically).
// Gives the system's error text on failure, none on success.
Result<void> write_idle_config(const IdleCfg& cfg);

}  // namespace lanxi
