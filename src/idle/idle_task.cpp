#include "idle/idle_task.hpp"

#include "idle/idle_config.hpp"
#include "idle/idle_files.hpp"
#include "idle/idle_state.hpp"
#include "idle/keyword_file.hpp"
#include "mining/mine_config.hpp"
#include "mining/mine_state.hpp"
#include "mining/mining_run.hpp"
#include "platform/folders.hpp"
#include "sources/source_table.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace lanxi {

namespace fs = std::filesystem;

namespace {

void set_message(std::string text) { lock_idle_state()->message = std::move(text); }

void count_processed(const std::string& name, std::optional<std::string> message = std::nullopt) {
    std::string time = now_text();
    auto idle = lock_idle_state();
    idle->processed += 1;
    idle->last_file = name;
    idle->last_time = std::move(time);
    if (message) idle->message = std::move(*message);
}

std::string archived_message(const std::string& name, Archived archived) {
    switch (archived) {
    case Archived::moved: return name + " 已采集并归档到「已完成」";
    case Archived::failed: return name + " 已采集（归档失败，文件仍在目录里）";
    case Archived::other_file: return name + " 已采集（文件已被替换或移走，未归档）";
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
    const std::optional<fs::path> settled = seen.first_settled(list_txt_files(folder));
    if (!settled) {
        set_message("等待目录里的 txt 关键词文件");
        return;
    }
    const fs::path& path = *settled;

    if (const std::optional<FileStamp> mined = seen.mined(path)) {
        // Its results are saved and it was counted when its run ended: only
        // the move is left, with no request.
        set_message(archived_message(name_from_path(path), archive_idle_file(folder, path, *mined)));
        return;
    }

    Result<KeywordFile> read = read_keyword_file(path);
    if (!read.ok()) {
        set_message(name_from_path(path) + " 读取失败：" + read.error());
        (void)rename_to_bad(path);  // a failed rename leaves it for the next cycle
        return;
    }
    const KeywordFile& file = *read;
    if (file.keywords.empty()) {
        set_message(file.name + " 里没有关键词，已跳过");
        (void)archive_idle_file(folder, path, file.stamp);
        count_processed(file.name);
        return;
    }
    if (file.keywords.size() > MAX_IDLE_KEYWORDS)
        set_message(file.name + " 关键词过多（" + std::to_string(file.keywords.size()) + "），只取前 " +
                        std::to_string(MAX_IDLE_KEYWORDS) + " 个");

    const MineConfig cfg = idle_run_config(file.keywords);
    set_message("开始采集 " + file.name);
    // Nobody may be watching: a run that cannot save its results asks nothing.
    const Result<void> started = start_mining_run(app, cfg, OutputFile::required);
    if (!started) {
        // The file waits for a later cycle. A run from the page that went
        // first needs no word; anything else is for the user to mend.
        if (started.error() != RUN_ACTIVE_TEXT) set_message(file.name + " 未采集：" + started.error());
        return;
    }

    do {
        std::this_thread::sleep_for(run_poll);
    } while (mining_status_snapshot().running);

    const Archived archived = archive_idle_file(folder, path, file.stamp);
    if (archived == Archived::failed) seen.mark_mined(path, file.stamp);
    count_processed(file.name, archived_message(file.name, archived));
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
        run_idle_cycle(app, seen, run_poll);
    }
}

}  // namespace lanxi
