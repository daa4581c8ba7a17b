#pragma once
// The breadth-first mining task of one run.
#include "mining/mine_config.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lanxi {

class AppHandle;

// Largest request group.
inline constexpr std::uint64_t MAX_GROUP_SIZE = 16;

// End reasons.
inline constexpr const char* REASON_STOPPED = "已停止";
inline constexpr const char* REASON_TARGET = "已达到挖掘数量上限";
inline constexpr const char* REASON_QUEUE_EMPTY = "关键词队列已挖尽";
// Leads the reason of a run that an exception ended, before its text.
inline constexpr const char* REASON_FAILED_PREFIX = "采集出错：";

// The request-group size of `concurrency` (0 as 1, above 16 as 16).
std::size_t request_group_size(std::uint64_t concurrency);

// A millisecond count as a duration, saturated instead of wrapped.
std::chrono::milliseconds saturated_ms(std::uint64_t ms);
// Sleeps `ms` milliseconds (any u64, in steps that cannot overflow); 0 returns at once.
void pause_ms(std::uint64_t ms);

// One selected source: its id and display name.
struct SelectedSource {
    std::string id;
    std::string name;
};
// The table rows named by `wanted`, in table order, each once.
std::vector<SelectedSource> selected_sources(const std::vector<std::string>& wanted);

// Runs one mining run to its end on the calling thread. Only start_mining_run
// calls it, after it has prepared the shared state for the run.
void mining_task(AppHandle& app, const MineConfig& config, const std::vector<std::string>& seeds);

}  // namespace lanxi
