#pragma once
// The mining run's process-wide records. Each sits behind a mutex of its own
// and comes into being on first use; the only nesting allowed is SourceStats
// taken while MineState is held. A run's end also queues its last event while
// it holds MineState, so an event queue must never wait for MineState.
#include "mining/mine_config.hpp"
#include "mining/result_store.hpp"
#include "platform/files.hpp"
#include "platform/locked.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace lanxi {

// How a run went at its end, kept past the next start.
struct RunEnd {
    std::uint64_t run = 0;
    std::string write_error;  // why the run's file misses lines; empty when it holds them all
    std::string reason;       // the end reason
    std::uint64_t answers = 0;  // requests that a source answered
    std::uint64_t errors = 0;   // requests that failed
    std::string last_error;     // of the last request that failed
};

struct MineState {
    ResultStore results;  // results with the seen and queued sets
    std::string save_path;
    std::string save_error;  // why the run's file could not be created
    std::uint64_t run = 0;   // number of the current or last run, from 1
    RunEnd last_end;         // of the last run that ended
    std::string message;
    std::optional<std::chrono::steady_clock::time_point> started_at;
    std::uint64_t done_keywords = 0;
    std::uint64_t errors = 0;
    std::uint64_t answers = 0;  // requests that a source answered
    std::string last_error;     // of the last request that failed
    std::uint64_t max_count = 0;
    std::uint64_t elapsed_ms = 0;
    bool running = false;
    bool finished = false;
};

// Leads the system's description of a file write that failed (an export's
// refusal, the run's end event).
inline constexpr const char* WRITE_FAILED_PREFIX = "写入失败：";

struct RunOutputFile {
    LineFile file;  // not open when the run writes no file
};

struct LastMineConfig {
    std::optional<MineConfig> config;
};

struct SourceStat {
    std::uint64_t ok = 0;
    std::uint64_t fail = 0;
    std::uint64_t words = 0;
    std::uint64_t last_words = 0;
    std::string last_err;
};

struct SourceStats {
    std::unordered_map<std::string, SourceStat> by_id;
};

Locked<MineState> lock_mine_state();
// The MineState lock when it is free at once, else none: a look that never
// waits, at whether anything (a run's end, say) holds it now.
std::optional<Locked<MineState>> try_lock_mine_state();
Locked<RunOutputFile> lock_run_output_file();
Locked<LastMineConfig> lock_last_mine_config();
Locked<SourceStats> lock_source_stats();

std::atomic<bool>& stop_flag();

}  // namespace lanxi
