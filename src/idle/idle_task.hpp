#pragma once
// The watch-folder task: mines the keyword files dropped into the watch
// folder, one run at a time, and archives each file when its run has ended.
#include "idle/idle_files.hpp"
#include "mining/mine_config.hpp"

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

namespace lanxi {

class AppHandle;

inline constexpr std::chrono::milliseconds IDLE_CYCLE_PAUSE{5000};
inline constexpr std::chrono::milliseconds IDLE_RUN_POLL{1000};
inline constexpr std::size_t MAX_IDLE_KEYWORDS = 5000;
// A file whose results were not saved in full is mined again after this
// wait, doubled at each failure up to the last (sooner when it changes).
inline constexpr std::chrono::minutes IDLE_RETRY_FIRST{1};
inline constexpr std::chrono::minutes IDLE_RETRY_LAST{60};

// Ids of the sources ticked by default, in table order.
std::vector<std::string> idle_default_sources();

// The configuration of a watch-folder run: the last one given to a start in
// this process, else "采集配置.json", else the defaults; with the first
// MAX_IDLE_KEYWORDS of `keywords` and the default sources when none are listed.
MineConfig idle_run_config(const std::vector<std::string>& keywords);

// One cycle after its opening pause: reads the setting, claims the first
// settled keyword file that is neither claimed by another copy nor stuck,
// mines it (polling every `run_poll` until the run has ended) and archives it
// once its results are saved in full, reporting in IdleState. A file that
// cannot be finished stays in `seen` as stuck and steps aside: its move alone
// is tried again when its results were saved, else it is mined again once
// it changes or its wait is over. `seen` lasts from one cycle to the next.
void run_idle_cycle(AppHandle& app, WatchedFiles& seen, std::chrono::milliseconds run_poll = IDLE_RUN_POLL);

// Pause, cycle, forever; a file is settled once unchanged for one pause. A
// cycle that throws is told in the status and the next one follows.
// Spawned detached once per process; `stop` exists for tests only
// (production passes none and the task ends with the process).
void idle_watch_task(AppHandle& app, std::chrono::milliseconds cycle_pause = IDLE_CYCLE_PAUSE,
                     std::chrono::milliseconds run_poll = IDLE_RUN_POLL, std::stop_token stop = {});

}  // namespace lanxi
