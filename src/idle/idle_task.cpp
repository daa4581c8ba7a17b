#include "idle/idle_task.hpp"

#include "idle/idle_files.hpp"
#include "idle/idle_state.hpp"
#include "idle/keyword_file.hpp"
#include "mining/mine_state.hpp"
#include "mining/mining_run.hpp"
#include "mining/mining_task.hpp"
#include "platform/folders.hpp"
#include "platform/result.hpp"
#include "sources/source_table.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

namespace lanxi {

namespace fs = std::filesystem;

namespace {

const std::string WAITING_TEXT = "等待目录里的 txt 关键词文件";

void set_message(std::string text) { lock_idle_state()->message = std::move(text); }

std::string archived_message(const std::string& name, const ArchiveOutcome& archived) {
    switch (archived.kind) {
    case Archived::moved: return name + " 已采集并归档到「已完成」";
    case Archived::failed: return name + " 已采集（归档失败：" + archived.why + "，文件仍在目录里）";
    case Archived::other_file: return name + " 已采集（文件已被替换或移走，未归档）";
    case Archived::changed: return name + " 已采集（采集期间文件有改动，未归档，将重新采集）";
    }
    return name;
}

std::string skipped_message(const std::string& name) { return name + " 里没有关键词，已跳过"; }

// The name of a file from its path alone (one that could not be read, or was
// not read again).
std::string name_from_path(const fs::path& path) {
    std::string name = last_path_component(path);
    return name.empty() ? std::string("关键词文件") : name;
}

// The next wait of a file to be mined again: the first, then doubled up to the last.
std::chrono::steady_clock::duration next_backoff(std::chrono::steady_clock::duration last) {
    using Duration = std::chrono::steady_clock::duration;
    if (last == Duration::zero()) return IDLE_RETRY_FIRST;
    return std::min<Duration>(last * 2, IDLE_RETRY_LAST);
}

}  // namespace

std::vector<std::string> idle_default_sources() {
    std::vector<std::string> ids;
    for (const auto& row : SOURCE_TABLE)
        if (row.default_on) ids.emplace_back(row.id);
    return ids;
}

MineConfig idle_run_config(const std::vector<std::string>& keywords) {
    std::optional<MineConfig> held = lock_last_mine_config()->config;
    MineConfig cfg = held ? std::move(*held) : load_mine_config_file().value_or(MineConfig{});
    const std::size_t n = std::min(keywords.size(), MAX_IDLE_KEYWORDS);
    cfg.keywords.assign(keywords.begin(), keywords.begin() + static_cast<std::ptrdiff_t>(n));
    if (cfg.sources.empty()) cfg.sources = idle_default_sources();
    return cfg;
}

// ---- The cycle, from the setting to the one file it takes.

void WatchFolder::cycle(AppHandle& app, std::chrono::milliseconds run_poll) {
    const IdleCfg& cfg = setting();
    const std::string trimmed(trim(cfg.dir));
    if (!cfg.enabled || trimmed.empty()) {
        let_go();
        if (!trouble_.empty()) set_message(trouble_);
        return;
    }
    const fs::path folder = user_folder_path(trimmed);
    if (!is_existing_folder(folder)) {
        let_go();
        set_message(trouble_.empty() ? "待使用关键词目录不存在" : "待使用关键词目录不存在；" + trouble_);
        return;
    }
    if (mining_status_snapshot().running) return;  // a run from the page goes first
    if (!claim(folder)) return;

    app_ = &app;
    folder_ = folder;
    run_poll_ = run_poll;
    told_ = false;
    no_archive_ = false;
    // A file still being written counts as not there yet. The stuck ones
    // before the one taken step aside, their moves alone tried again.
    for (const fs::path& path : settled(list_txt_files(folder)))
        if (try_file(path)) return;
    if (!told_) say(WAITING_TEXT);
}

const IdleCfg& WatchFolder::setting() {
    Result<IdleCfg> read = read_idle_config();
    if (read) {
        setting_ = std::move(*read);
        trouble_.clear();
    } else {
        trouble_ = "读取挂机配置失败（" + read.error() + "），沿用上次的设置";
    }
    return setting_;
}

bool WatchFolder::claim(const fs::path& folder) {
    // Held on: while it is still the folder that the setting names.
    if (claim_ && claimed_ == folder && still_named(claim_.get(), folder)) return true;
    let_go();
    FolderClaim claimed = claim_watch_folder(folder);
    switch (claimed.state) {
    case FolderClaim::State::ours:
        claim_ = std::move(claimed.fd);
        claimed_ = folder;
        return true;
    case FolderClaim::State::unlocked: return true;
    case FolderClaim::State::elsewhere: say(IDLE_MSG_WATCHED_ELSEWHERE); return false;
    case FolderClaim::State::moved: return false;  // claimed again next cycle
    }
    return false;
}

void WatchFolder::let_go() {
    claim_ = UniqueFd();
    claimed_.clear();
}

std::vector<fs::path> WatchFolder::settled(const std::vector<fs::path>& files) {
    const auto now = std::chrono::system_clock::now();
    std::map<std::string, FileStamp> looks;
    std::vector<fs::path> out;
    for (const auto& path : files) {
        // One stat, so that size and times belong to the same moment.
        const std::optional<FileStamp> look = stamp_at(path);
        if (!look) continue;  // gone meanwhile: nothing to take
        auto before = looks_.find(path.native());
        const bool unchanged = before != looks_.end() && before->second == *look;
        if (unchanged || now - look->modified >= quiet_) out.push_back(path);
        looks.emplace_hint(looks.end(), path.native(), *look);
    }
    looks_ = std::move(looks);
    std::erase_if(stuck_, [&](const auto& entry) { return !looks_.contains(entry.first); });
    return out;
}

// ---- One file, from its turn to its archive or its stepping aside.

bool WatchFolder::try_file(const fs::path& path) {
    std::chrono::steady_clock::duration backoff{};
    if (auto found = stuck_.find(path.native()); found != stuck_.end()) {
        const Stuck& held = found->second;
        // Unchanged since it got stuck, as this cycle's look saw it.
        if (looks_.at(path.native()) == held.read) {
            if (held.left != Stuck::Left::mining) {
                retry_move(path, found->second);
                return false;
            }
            if (now_() < held.retry_at) return false;
            backoff = held.backoff;
        }
        // Changed, or another file at its name: taken anew, at once.
        stuck_.erase(found);
    }
    take(path, backoff);
    return true;
}

// Only the move is left (or the ".bad" rename): no read, no request.
void WatchFolder::retry_move(const fs::path& path, const Stuck& held) {
    if (held.left == Stuck::Left::bad_name) {
        if (rename_to_bad(path)) stuck_.erase(path.native());
        return;
    }
    if (no_archive_) return;  // as the last move of this cycle, it would fail
    const ArchiveOutcome archived = archive_idle_file(folder_, path, held.read);
    if (archived.kind == Archived::failed) {
        no_archive_ = archived.no_archive;
        return;
    }
    // Counted when it was taken; a change meanwhile makes it new again.
    const std::string name = name_from_path(path);
    std::string told = held.left == Stuck::Left::skipped ? skipped_message(name) : archived_message(name, archived);
    stuck_.erase(path.native());
    say(std::move(told), path);
}

void WatchFolder::not_read(const fs::path& path, const std::string& error) {
    const std::string told = name_from_path(path) + " 读取失败：" + error;
    const std::optional<FileStamp> read = stamp_at(path);
    if (const Result<void> renamed = rename_to_bad(path); !renamed && read)
        stuck_.emplace(path.native(), Stuck{Stuck::Left::bad_name, *read,
                                   told + "（改名失败：" + renamed.error() + "，文件仍在目录里）", {}, {}});
    say(told, path);
}

void WatchFolder::take(const fs::path& path, std::chrono::steady_clock::duration backoff) {
    // Opened, read and closed here: nothing of it stays open.
    Result<KeywordFile> read = read_keyword_file(path);
    if (!read.ok()) return not_read(path, read.error());
    const KeywordFile& file = *read;
    if (file.keywords.empty()) {
        const ArchiveOutcome archived = archive_idle_file(folder_, path, file.stamp);
        const std::string told = skipped_message(file.name);
        if (archived.kind == Archived::failed)
            stuck_.emplace(path.native(), Stuck{Stuck::Left::skipped, file.stamp,
                                       told + "（归档失败：" + archived.why + "，文件仍在目录里）", {}, {}});
        counted(file.name, told, path);
        return;
    }
    if (file.keywords.size() > MAX_IDLE_KEYWORDS)
        say(file.name + " 关键词过多（" + std::to_string(file.keywords.size()) + "），只取前 " +
                std::to_string(MAX_IDLE_KEYWORDS) + " 个",
            path);

    const MineConfig cfg = idle_run_config(file.keywords);
    say("开始采集 " + file.name, path);
    // Nobody may be watching: a run that cannot save its results asks nothing.
    const Result<std::uint64_t> started = start_mining_run(*app_, cfg, OutputFile::required);
    if (!started) {
        // The file waits for a later cycle. A run from the page that went
        // first needs no word; anything else is for the user to mend.
        if (started.error() != RUN_ACTIVE_TEXT) say(file.name + " 未采集：" + started.error(), path);
        return;
    }

    // Its results not all in a file, or nothing answered: it stays, to be
    // mined again once it changes or after a wait that doubles each time.
    std::string again;
    const std::optional<RunEnd> end = wait_for_run(*started);
    if (!end) {
        // A run from the page started and ended after it, before a look: how
        // it went is no longer known, so it counts as not saved.
        again = file.name + " 未保存完整（结果无法确认），文件仍在目录里";
    } else if (!end->write_error.empty()) {
        std::string_view error = end->write_error;
        if (error.starts_with(WRITE_FAILED_PREFIX)) error.remove_prefix(std::string_view(WRITE_FAILED_PREFIX).size());
        again = file.name + " 未保存完整（" + std::string(error) + "），文件仍在目录里";
    } else if (end->answers == 0 && end->errors > 0 && end->reason != REASON_STOPPED) {
        // The network down, every source refusing: nothing was mined.
        again = file.name + " 未采集到结果（请求全部失败：" + end->last_error + "），文件仍在目录里";
    }
    if (!again.empty()) {
        backoff = next_backoff(backoff);
        stuck_.emplace(path.native(), Stuck{Stuck::Left::mining, file.stamp, again, now_() + backoff, backoff});
        counted(file.name, std::move(again), path);
        return;
    }
    const ArchiveOutcome archived = archive_idle_file(folder_, path, file.stamp);
    std::string told = archived_message(file.name, archived);
    if (archived.kind == Archived::failed) stuck_.emplace(path.native(), Stuck{Stuck::Left::move, file.stamp, told, {}, {}});
    counted(file.name, std::move(told), path);
}

std::optional<RunEnd> WatchFolder::wait_for_run(std::uint64_t run) const {
    std::optional<RunEnd> end;
    bool running = true;
    do {
        std::this_thread::sleep_for(run_poll_);
        running = mining_status_snapshot().running;
        if (!end) end = run_end(run);
    } while (running);
    return end;
}

// ---- The status: each step's news, with the notes that last.

void WatchFolder::say(std::string text, const fs::path& about) { set_message(with_notes(std::move(text), about)); }

void WatchFolder::counted(const std::string& name, std::string text, const fs::path& about) {
    std::string message = with_notes(std::move(text), about);
    std::string time = now_text();
    auto idle = lock_idle_state();
    idle->processed += 1;
    idle->last_file = name;
    idle->last_time = std::move(time);
    idle->message = std::move(message);
}

// The stuck files are named after every step, so that the user sees them for
// as long as they stay; while nothing else happens they are the news.
std::string WatchFolder::with_notes(std::string text, const fs::path& about) {
    told_ = true;
    std::string note = stuck_note(about);
    if (!trouble_.empty()) note = note.empty() ? trouble_ : trouble_ + "；" + note;
    if (note.empty()) return text;
    if (text == WAITING_TEXT) return note;
    return text + "；" + note;
}

std::string WatchFolder::stuck_note(const fs::path& told) const {
    constexpr std::size_t NAMED = 3;  // a status line, not a list
    std::string note;
    std::size_t named = 0;
    std::size_t more = 0;
    for (const auto& [path, stuck] : stuck_) {
        if (path == told.native()) continue;
        if (named == NAMED) {
            ++more;
            continue;
        }
        if (named++ > 0) note += "；";
        note += stuck.why;
    }
    if (more > 0) note += "；另有 " + std::to_string(more) + " 个文件未完成";
    return note;
}

// ---- The task.

void idle_watch_task(AppHandle& app, std::chrono::milliseconds cycle_pause, std::chrono::milliseconds run_poll,
                     std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any wake;
    WatchFolder watched(cycle_pause);
    for (;;) {
        {
            std::unique_lock lock(m);
            wake.wait_for(lock, stop, cycle_pause, [] { return false; });  // only a stop request wakes it early
        }
        if (stop.stop_requested()) return;
        // Nothing that goes wrong in one cycle ends the task: the next one
        // starts after the pause as always.
        try {
            watched.cycle(app, run_poll);
        } catch (...) {
            set_message("监视目录出错（" + decode_utf8(current_exception_text()) + "），下一轮继续");
        }
    }
}

}  // namespace lanxi
