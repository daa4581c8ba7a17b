#pragma once
// The mining configuration: argument `cfg` of mine_start and "采集配置.json".
#include <cstdint>
#include <string>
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

}  // namespace lanxi
