#pragma once
// The process-wide objects shared by the commands and the tasks. Each record
// sits behind a mutex of its own and comes into being on first use; the only
// nesting allowed is SourceStats taken while MineState is held.
#include "mining/mine_config.hpp"
#include "mining/result_store.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lanxi {

struct MineState {
    ResultStore results;  // results with the seen and queued sets
    std::string save_path;
    std::string message;
    std::optional<std::chrono::steady_clock::time_point> started_at;
    std::uint64_t done_keywords = 0;
    std::uint64_t errors = 0;
    std::uint64_t max_count = 0;
    std::uint64_t elapsed_ms = 0;
    bool running = false;
    bool finished = false;
};

// An open output file; closed when the holder lets it go.
struct FileCloser {
    void operator()(std::FILE* f) const { if (f) std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct RunOutputFile {
    FileHandle file;  // none when the run writes no file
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

struct IdleState {
    std::string message;
    std::string last_file;
    std::string last_time;
    std::uint64_t processed = 0;
};

// Sole access to one object while the guard lives.
template <class T>
class Locked {
public:
    Locked(T& value, std::mutex& m) : lock_(m), value_(&value) {}
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
};

Locked<MineState> lock_mine_state();
Locked<RunOutputFile> lock_run_output_file();
Locked<LastMineConfig> lock_last_mine_config();
Locked<SourceStats> lock_source_stats();
Locked<IdleState> lock_idle_state();

std::atomic<bool>& stop_flag();
// Exchange with true; gives the previous value.
bool setup_once_exchange();

}  // namespace lanxi
