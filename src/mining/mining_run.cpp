#include "mining/mining_run.hpp"

#include "mining/app_handle.hpp"
#include "mining/mine_state.hpp"
#include "mining/mining_task.hpp"
#include "platform/file_stamp.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/memory.hpp"
#include "text/text.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace lanxi {

namespace fs = std::filesystem;

namespace {

struct OpenedOutput {
    LineFile file;
    fs::path path;                     // empty when there is no file
    std::optional<FileStamp> created;  // what this start created at `path`
};

// A new file of the run's own: a name taken by anything (another run's file
// of the same second, a link, a FIFO, a folder) moves on to "_1", "_2", ...
// No file when the run writes none; a failure is the system's text.
Result<OpenedOutput> open_output_file(const MineConfig& c, const LocalTime& now) {
    const std::string_view dir = trim(c.save_dir);
    if (!c.write_file || dir.empty()) return OpenedOutput{};
    const fs::path folder = user_folder_path(dir);
    if (path_holds_nul(folder)) return Failure{system_error_text(EINVAL)};  // the system would create another file
    std::error_code ec;
    fs::create_directories(folder, ec);  // what stops it stops the open too, which tells why
    const std::string stem = std::string(RUN_FILE_PREFIX) + output_file_stamp(now);
    UniqueFd fd;
    auto path = take_free_name(folder, stem + ".txt", stem, ".txt", [&fd](const fs::path& candidate) {
        fd = create_new_file(candidate, O_APPEND);
        return fd ? 0 : errno;
    });
    if (!path) return path.failure();
    std::optional<FileStamp> created = stamp_of(fd.get());
    return OpenedOutput{LineFile(std::move(fd)), *path, created};
}

// Removes the file that a start created before it claimed the run, when the
// claim fails after all.
struct DropUnclaimed {
    OpenedOutput& output;
    bool claimed = false;
    ~DropUnclaimed() {
        if (claimed || !output.created) return;
        output.file = LineFile();
        remove_created_file(output.path, *output.created);
    }
};

}  // namespace

OrderedJson mine_status_record(const MineStatus& s) {
    OrderedJson j = OrderedJson::object();
    j["running"] = s.running;
    j["count"] = s.count;
    j["queue"] = s.queue;
    j["done_keywords"] = s.done_keywords;
    j["errors"] = s.errors;
    j["elapsed_ms"] = s.elapsed_ms;
    j["max_count"] = s.max_count;
    j["save_path"] = s.save_path;
    j["finished"] = s.finished;
    j["message"] = s.message;
    if (!s.save_error.empty()) j["save_error"] = s.save_error;
    if (!s.write_error.empty()) j["write_error"] = s.write_error;
    return j;
}

bool is_program_output_name(std::string_view name) {
    std::string_view rest;
    for (std::string_view prefix : {RUN_FILE_PREFIX, EXPORT_FILE_PREFIX})
        if (name.starts_with(prefix)) rest = name.substr(prefix.size());
    std::string_view stamp;
    for (std::string_view ext : {".txt", ".csv"})
        if (rest.ends_with(ext)) stamp = rest.substr(0, rest.size() - ext.size());
    if (stamp.empty() || stamp.front() < '0' || stamp.front() > '9') return false;
    return stamp.find_first_not_of("0123456789_") == std::string_view::npos;
}

std::vector<std::string> trimmed_keyword_list(const std::vector<std::string>& keywords) {
    std::vector<std::string> out;
    for (const auto& k : keywords) {
        std::string_view t = trim(k);
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

std::string output_file_failure_text(const std::string& system_text) {
    return std::string(NO_OUTPUT_FILE_TEXT) + "（" + system_text + "）";
}

std::string output_file_stamp(const LocalTime& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

Result<std::uint64_t> start_mining_run(AppHandle& app, const MineConfig& config, OutputFile output_file) {
    std::vector<std::string> seeds = trimmed_keyword_list(config.keywords);
    if (seeds.empty()) return Failure{NO_KEYWORDS_TEXT};
    if (config.sources.empty()) return Failure{NO_SOURCES_TEXT};
    // A run that needs its file has it before the shared state is claimed, so
    // that a file that cannot be created changes nothing.
    const bool early = output_file == OutputFile::required;
    Result<OpenedOutput> output = OpenedOutput{};
    if (early) {
        output = open_output_file(config, app.local_time());
        if (!output) return Failure{output_file_failure_text(output.error())};
    }
    DropUnclaimed drop{*output};
    std::uint64_t run = 0;
    {
        auto state = lock_mine_state();
        if (state->running) return Failure{RUN_ACTIVE_TEXT};
        run = ++state->run;
        state->results.clear();
        state->save_path.clear();
        state->save_error.clear();
        state->message.clear();
        state->started_at = std::chrono::steady_clock::now();
        state->done_keywords = 0;
        state->errors = 0;
        state->answers = 0;
        state->last_error.clear();
        state->elapsed_ms = 0;
        state->max_count = config.max_count == 0 ? 1 : config.max_count;
        state->running = true;
        state->finished = false;
    }
    drop.claimed = true;
    // The last run's results are gone; their pages go back to the system.
    return_free_memory();
    stop_flag().exchange(false);
    lock_source_stats()->by_id.clear();
    lock_last_mine_config()->config = config;
    write_mine_config(config);

    if (!early) output = open_output_file(config, app.local_time());
    lock_run_output_file()->file = output ? std::move(output->file) : LineFile();  // closes a file still held
    {
        // A run without its file goes on: its results stay in the window.
        auto state = lock_mine_state();
        state->save_path = output ? path_to_display(output->path) : std::string();
        state->save_error = output ? std::string() : output_file_failure_text(output.error());
    }

    try {
        app.spawn([&app, config, seeds = std::move(seeds)] { mining_task(app, config, seeds); });
    } catch (...) {
        // No task to end the run: it ends here, or every later start is refused.
        const std::string reason = REASON_FAILED_PREFIX + current_exception_text();
        end_mining_run(app, reason);
        return Failure{reason};
    }
    return run;
}

MineStatus mining_status_snapshot() {
    auto state = lock_mine_state();
    MineStatus s;
    s.running = state->running;
    s.count = state->results.size();
    s.queue = s.count;
    s.done_keywords = state->done_keywords;
    s.errors = state->errors;
    s.elapsed_ms = state->elapsed_ms;
    s.max_count = state->max_count;
    s.save_path = state->save_path;
    s.save_error = state->save_error;
    // Until the store is cleared: the end of this run only, never of an earlier one.
    if (state->finished && state->last_end.run == state->run) s.write_error = state->last_end.write_error;
    s.finished = state->finished;
    s.message = state->message;
    return s;
}

std::optional<RunEnd> run_end(std::uint64_t run) {
    auto state = lock_mine_state();
    if (state->last_end.run != run) return std::nullopt;
    return state->last_end;
}

}  // namespace lanxi
