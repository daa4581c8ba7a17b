#pragma once
// The watch-folder task: mines the keyword files dropped into the watch
// folder, one run at a time, and archives each file when its run has ended.
// WatchFolder owns all that lasts from one cycle to the next: the folder's
// claim, what it saw of the files, the files that step aside with their
// waits and the notes that tell of them.
#include "idle/idle_config.hpp"
#include "mining/mine_config.hpp"
#include "mining/mine_state.hpp"
#include "platform/file_stamp.hpp"
#include "platform/files.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace lanxi {

class AppHandle;

inline constexpr std::chrono::milliseconds IDLE_CYCLE_PAUSE{5000};
inline constexpr std::chrono::milliseconds IDLE_RUN_POLL{1000};
inline constexpr std::size_t MAX_IDLE_KEYWORDS = 5000;
// A file whose results were not saved in full, or whose run got no answer,
// is mined again after this wait, doubled at each failure up to the last
// (sooner when it changes).
inline constexpr std::chrono::minutes IDLE_RETRY_FIRST{1};
inline constexpr std::chrono::minutes IDLE_RETRY_LAST{60};

// Told while another copy of the program holds the watch folder's claim.
inline constexpr const char* IDLE_MSG_WATCHED_ELSEWHERE = "另一个程序正在监视这个目录";

// Ids of the sources ticked by default, in table order.
std::vector<std::string> idle_default_sources();

// The configuration of a watch-folder run: the last one given to a start in
// this process, else "采集配置.json", else the defaults; with the first
// MAX_IDLE_KEYWORDS of `keywords` and the default sources when none are listed.
MineConfig idle_run_config(const std::vector<std::string>& keywords);

// The watch folder from one cycle to the next. A file is settled when its
// stamp is that of the last look, or when it has not been modified for
// `quiet` (the pause between two looks). `now` is the clock of the retries.
class WatchFolder {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit WatchFolder(std::chrono::milliseconds quiet, Clock now = std::chrono::steady_clock::now)
        : quiet_(quiet), now_(std::move(now)) {}

    // One cycle after its opening pause: reads the setting, claims the
    // folder, takes the first settled keyword file that is not stuck, mines
    // it (polling every `run_poll` until the run has ended) and archives it
    // once its results are saved in full, reporting in IdleState. A file that
    // cannot be finished is stuck and steps aside: its move alone is tried
    // again when its results were saved, else it is mined again once it
    // changes or its wait is over.
    void cycle(AppHandle& app, std::chrono::milliseconds run_poll = IDLE_RUN_POLL);

    // True while the folder's claim is held (one descriptor, the only one
    // kept from one cycle to the next).
    bool holds_claim() const { return static_cast<bool>(claim_); }

private:
    // A keyword file that could not be finished, remembered while it stays
    // the file it was. It holds nothing open.
    struct Stuck {
        enum class Left {
            move,      // its results are saved: only its move is left
            skipped,   // it had no keywords: only its move is left
            bad_name,  // unreadable, and its ".bad" rename failed
            mining,    // its results were not all saved, or its run got no answer: mined again later
        };
        Left left = Left::move;
        FileStamp read;   // its whole identity when it was read
        std::string why;  // the status line that tells of it
        std::chrono::steady_clock::time_point retry_at{};  // mining: not before then, unless it changes
        std::chrono::steady_clock::duration backoff{};     // mining: the wait that led to retry_at
    };

    // The setting of this cycle; the last one read while the system keeps
    // the file from being read.
    const IdleCfg& setting();
    // True when the cycle may take files from `folder`: its claim is held,
    // or it cannot be claimed here. Told when another program holds it.
    bool claim(const std::filesystem::path& folder);
    void let_go();

    // The settled paths of `files`, in their order. Remembers what it saw of
    // each and forgets the files no longer listed, stuck ones included.
    std::vector<std::filesystem::path> settled(const std::vector<std::filesystem::path>& files);

    // True once the cycle has taken this file.
    bool try_file(const std::filesystem::path& path);
    void retry_move(const std::filesystem::path& path, const Stuck& held);
    void take(const std::filesystem::path& path, std::chrono::steady_clock::duration backoff);
    void not_read(const std::filesystem::path& path, const std::string& error);
    // Waits for run `run` to end; how it ended, none when that is no longer known.
    std::optional<RunEnd> wait_for_run(std::uint64_t run) const;

    // The status: `text` with what lasts (the setting's trouble, the stuck
    // files but `about`).
    void say(std::string text, const std::filesystem::path& about = {});
    // Counts the file with the message of its end, in one hold of the lock.
    void counted(const std::string& name, std::string text, const std::filesystem::path& about);
    std::string with_notes(std::string text, const std::filesystem::path& about);
    std::string stuck_note(const std::filesystem::path& told) const;

    std::chrono::milliseconds quiet_;
    Clock now_;
    IdleCfg setting_;
    std::string trouble_;  // why the setting file could not be read, while it cannot
    UniqueFd claim_;
    std::filesystem::path claimed_;  // the folder `claim_` was taken for
    // By path, as its bytes: in listing order.
    std::map<std::string, FileStamp> looks_;
    std::map<std::string, Stuck> stuck_;

    // Of the cycle under way.
    AppHandle* app_ = nullptr;
    std::filesystem::path folder_;
    std::chrono::milliseconds run_poll_{};
    bool told_ = false;
    bool no_archive_ = false;  // "已完成" could not be had: no move is tried again
};

// Pause, cycle, forever; a file is settled once unchanged for one pause. A
// cycle that throws is told in the status and the next one follows.
// Spawned detached once per process; `stop` exists for tests only
// (production passes none and the task ends with the process).
void idle_watch_task(AppHandle& app, std::chrono::milliseconds cycle_pause = IDLE_CYCLE_PAUSE,
                     std::chrono::milliseconds run_poll = IDLE_RUN_POLL, std::stop_token stop = {});

}  // namespace lanxi
