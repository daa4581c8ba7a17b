#pragma once
// The mining configuration: argument `cfg` of mine_start and "采集配置.json".
#include "platform/result.hpp"
#include "text/json.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanxi {

struct MineConfig {
    std::vector<std::string> keywords;
    std::vector<std::string> sources;
    std::uint64_t delay_ms = 300;
    std::uint64_t max_count = 2000;
    std::uint64_t concurrency = 6;
    bool require_contains = false;
    std::vector<std::string> banned;
    std::uint64_t min_len = 2;
    std::uint64_t max_len = 40;
    std::string save_dir;
    bool write_file = true;

    bool operator==(const MineConfig&) const = default;
};

// Longest "采集配置.json" read or written. The largest configuration the
// program writes for itself is a watch-folder run's: the keywords of a keyword
// file of at most 8 MiB, which escaping can make six times as long, with the
// rest of the last configuration. A longer file gives the defaults, and a
// configuration whose file would be longer is not written.
inline constexpr std::uint64_t MINE_CONFIG_MAX_BYTES = 64u * 1024u * 1024u;

// Number of fields; also the longest array form.
inline constexpr std::size_t MINE_CONFIG_FIELD_COUNT = 11;

// What a reader failure names as expected for a value that is neither object nor array.
inline constexpr std::string_view MINE_CONFIG_EXPECTING = "struct MineConfig";

// Field number 0..10 of a member name (exact bytes), or none for a member to skip.
std::optional<std::size_t> mine_config_field_index(std::string_view name);

// A read MineConfig, or the reader's description of the first mismatch met.
// From a parsed JSON value: an object (members by name) or an array (fields in order).
Result<MineConfig> read_mine_config(const Json& value);
// From JSON text; unlike the parsed form this also catches a field named twice.
Result<MineConfig> read_mine_config_text(std::string_view text);

// The file form: pretty JSON, two-space indent, fields in declaration order,
// no final line feed.
std::string mine_config_file_text(const MineConfig& config);

// Replaces "采集配置.json" (mine_config_path) in one step; failures are ignored.
void write_mine_config(const MineConfig& config);
void write_mine_config(const MineConfig& config, const std::filesystem::path& path);

// Reads "采集配置.json": the whole file, which must be valid UTF-8, then the
// text reader. A file that cannot be read is a failure like any mismatch.
Result<MineConfig> load_mine_config_file();
Result<MineConfig> load_mine_config_file(const std::filesystem::path& path);

}  // namespace lanxi
