#include "idle/idle_task.hpp"

#include "idle/idle_config.hpp"
#include "idle/idle_files.hpp"
#include "idle/idle_state.hpp"
#include "idle/keyword_file.hpp"
#include "mining/mine_config.hpp"
#include "mining/mine_state.hpp"
#include "mining/mining_run.hpp"
#include "platform/folders.hpp"
#include "platform/result.hpp"
#include "sources/source_table.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace lanxi {

namespace fs = std::filesystem;

namespace {

const std::string WAITING_TEXT = "等待目录里的 txt 关键词文件";

void set_message(std::string text) { lock_idle_state()->message = std::move(text); }

void count_processed(const std::string& name, std::optional<std::string> message = std::nullopt) {
    std::string time = now_text();
    auto idle = lock_idle_state();
    idle->processed += 1;
    idle->last_file = name;
    idle->last_time = std::move(time);
    if (message) idle->message = std::move(*message);
}

std::string archived_message(const std::string& name, const ArchiveOutcome& archived) {
    switch (archived.kind) {
    case Archived::moved: return name + " 已采集并归档到「已完成」";
    case Archived::failed: return name + " 已采集（归档失败：" + archived.why + "，文件仍在目录里）";
    case Archived::other_file: return name + " 已采集（文件已被替换或移走，未归档）";
    case Archived::changed: return name + " 已采集（采集期间文件有改动，未归档，将重新采集）";
    }
    return name;
}

// The name of a file from its path alone (one that could not be read, or was
// not read again).
std::string name_from_path(const fs::path& path) {
    std::string name = last_path_component(path);
    return name.empty() ? std::string("关键词文件") : name;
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

namespace {

// One cycle's work on the files of its folder, telling the status of each
// step with the files that are stuck.
class Cycle {
public:
    Cycle(AppHandle& app, WatchedFiles& seen, fs::path folder, std::chrono::milliseconds run_poll)
        : app_(app), seen_(seen), folder_(std::move(folder)), run_poll_(run_poll) {}

    // Tries the settled files in order until one has been taken (read, and
    // mined when it holds keywords); the stuck ones before it step aside,
    // their moves alone tried again.
    void run(const std::vector<fs::path>& settled) {
        for (const fs::path& path : settled)
            if (try_file(path)) return;
        if (!told_) say(WAITING_TEXT);
    }

private:
    // The stuck files are named after every step, so that the user sees them
    // for as long as they stay; while nothing else happens they are the news.
    std::string with_note(std::string text, const fs::path& about) {
        told_ = true;
        const std::string note = seen_.stuck_note(about);
        if (note.empty()) return text;
        if (text == WAITING_TEXT) return note;
        return text + "；" + note;
    }
    void say(std::string text, const fs::path& about = {}) { set_message(with_note(std::move(text), about)); }
    // Counts the file with the message of its end, in one hold of the lock.
    void counted(const std::string& name, std::string text, const fs::path& about) {
        count_processed(name, with_note(std::move(text), about));
    }

    void stuck(const fs::path& path, StuckFile file) { seen_.put_stuck(path, std::move(file)); }

    // True once the cycle has taken this file.
    bool try_file(const fs::path& path) {
        UniqueFd claim;
        std::chrono::steady_clock::duration backoff{};
        if (std::optional<StuckFile> held = seen_.take_stuck(path)) {
            const std::optional<FileStamp> now = stamp_at(path);
            if (now && *now == held->read) {
                if (held->left != StuckFile::Left::mining) {
                    retry_move(path, std::move(*held));
                    return false;
                }
                if (seen_.now() < held->retry_at) {
                    stuck(path, std::move(*held));
                    return false;
                }
                backoff = held->backoff;
            }
            // Changed in place: mined again at once, and still ours. A file
            // put in its place is a new file: the old claim goes.
            if (now && now->same_file(held->read)) claim = std::move(held->claim);
        }
        if (!claim) {
            Claim claimed = claim_keyword_file(path);
            if (claimed.state == Claim::State::elsewhere) return false;  // another copy has it
            if (claimed.state == Claim::State::failed) {
                not_read(path, claimed.error, UniqueFd());
                return true;
            }
            claim = std::move(claimed.fd);
        }
        take(path, std::move(claim), backoff);
        return true;
    }

    // Only the move is left (or the ".bad" rename): no read, no request.
    void retry_move(const fs::path& path, StuckFile held) {
        if (held.left == StuckFile::Left::bad_name) {
            if (!rename_to_bad(path)) stuck(path, std::move(held));
            return;
        }
        const ArchiveOutcome archived = archive_idle_file(folder_, path, held.read);
        if (archived.kind == Archived::failed) {
            stuck(path, std::move(held));
            return;
        }
        // Counted when its run ended; a change meanwhile makes it new again.
        say(archived_message(name_from_path(path), archived), path);
    }

    void not_read(const fs::path& path, const std::string& error, UniqueFd claim) {
        const std::string told = name_from_path(path) + " 读取失败：" + error;
        const std::optional<FileStamp> read = claim ? stamp_of(claim.get()) : stamp_at(path);
        if (const Result<void> renamed = rename_to_bad(path); !renamed && read) {
            stuck(path, StuckFile{StuckFile::Left::bad_name, *read, std::move(claim),
                                  told + "（改名失败：" + renamed.error() + "，文件仍在目录里）",
                                  {}, {}});
        }
        say(told, path);
    }

    void take(const fs::path& path, UniqueFd claim, std::chrono::steady_clock::duration backoff) {
        Result<KeywordFile> read = read_keyword_file(path, claim.get());
        if (!read.ok()) return not_read(path, read.error(), std::move(claim));
        const KeywordFile& file = *read;
        if (file.keywords.empty()) {
            const ArchiveOutcome archived = archive_idle_file(folder_, path, file.stamp);
            const std::string told = file.name + " 里没有关键词，已跳过";
            if (archived.kind == Archived::failed)
                stuck(path, StuckFile{StuckFile::Left::move, file.stamp, std::move(claim),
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
        const Result<std::uint64_t> started = start_mining_run(app_, cfg, OutputFile::required);
        if (!started) {
            // The file waits for a later cycle. A run from the page that went
            // first needs no word; anything else is for the user to mend.
            if (started.error() != RUN_ACTIVE_TEXT) say(file.name + " 未采集：" + started.error(), path);
            return;
        }

        const std::string write_error = wait_for_run(*started);
        if (!write_error.empty()) {
            // Its results are not all in a file: it stays, to be mined again
            // once it changes or after a wait that doubles each time.
            backoff = backoff == backoff.zero() ? std::chrono::steady_clock::duration(IDLE_RETRY_FIRST)
                                                : std::min<std::chrono::steady_clock::duration>(
                                                      backoff * 2, IDLE_RETRY_LAST);
            std::string why = file.name + " 未保存完整（" + write_error + "），文件仍在目录里";
            stuck(path, StuckFile{StuckFile::Left::mining, file.stamp, std::move(claim), why, seen_.now() + backoff,
                                  backoff});
            counted(file.name, std::move(why), path);
            return;
        }
        const ArchiveOutcome archived = archive_idle_file(folder_, path, file.stamp);
        std::string told = archived_message(file.name, archived);
        if (archived.kind == Archived::failed)
            stuck(path, StuckFile{StuckFile::Left::move, file.stamp, std::move(claim), told, {}, {}});
        counted(file.name, std::move(told), path);
    }

    // Waits until no run is active; the failed write of run `run`, without
    // its leading words ("" when its file holds every line or it wrote none).
    std::string wait_for_run(std::uint64_t run) const {
        std::optional<RunEnd> end;
        bool running = true;
        do {
            std::this_thread::sleep_for(run_poll_);
            running = mining_status_snapshot().running;
            if (!end) end = run_end(run);
        } while (running);
        if (!end) end = run_end(run);
        // A run from the page started and ended after it, before a look: how
        // it went is no longer known, so it counts as not saved.
        if (!end) return "结果无法确认";
        std::string_view error = end->write_error;
        if (error.starts_with(WRITE_FAILED_PREFIX)) error.remove_prefix(std::string_view(WRITE_FAILED_PREFIX).size());
        return std::string(error);
    }

    AppHandle& app_;
    WatchedFiles& seen_;
    const fs::path folder_;
    const std::chrono::milliseconds run_poll_;
    bool told_ = false;
};

}  // namespace

void run_idle_cycle(AppHandle& app, WatchedFiles& seen, std::chrono::milliseconds run_poll) {
    const IdleCfg setting = load_idle_config();
    if (!setting.enabled) return;
    const std::string trimmed(trim(setting.dir));
    if (trimmed.empty()) return;
    const fs::path folder = user_folder_path(trimmed);
    if (!is_existing_folder(folder)) {
        set_message("待使用关键词目录不存在");
        return;
    }
    if (mining_status_snapshot().running) return;  // a run from the page goes first

    // A file still being written counts as not there yet.
    Cycle(app, seen, folder, run_poll).run(seen.settled(list_txt_files(folder)));
}

void idle_watch_task(AppHandle& app, std::chrono::milliseconds cycle_pause, std::chrono::milliseconds run_poll,
                     std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any wake;
    WatchedFiles seen(cycle_pause);
    for (;;) {
        {
            std::unique_lock lock(m);
            wake.wait_for(lock, stop, cycle_pause, [] { return false; });  // only a stop request wakes it early
        }
        if (stop.stop_requested()) return;
        // Nothing that goes wrong in one cycle ends the task: the next one
        // starts after the pause as always.
        try {
            run_idle_cycle(app, seen, run_poll);
        } catch (...) {
            set_message("监视目录出错（" + decode_utf8(current_exception_text()) + "），下一轮继续");
        }
    }
}

}  // namespace lanxi
