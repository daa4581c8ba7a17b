#include "mining/results.hpp"

#include "mining/mine_state.hpp"
#include "mining/mining_run.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/memory.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace lanxi {

namespace fs = std::filesystem;

namespace {

// Words come from remote services: one that a spreadsheet would run as a
// formula gets a leading apostrophe, which shows it as plain text.
bool reads_as_formula(std::string_view word) {
    return !word.empty() && std::string_view("=+-@").find(word.front()) != std::string_view::npos;
}

void append_csv_field(std::string& out, const std::string& word) {
    const std::string field = reads_as_formula(word) ? "'" + word : word;
    // A lone carriage return does not call for quotes.
    if (field.find_first_of(",\"\n") == std::string::npos) {
        out += field;
        return;
    }
    out.push_back('"');
    for (char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

std::string export_stamp(const LocalTime& now) {
    std::string stamp;
    for (char c : format_time_text(now))
        if (c != '-' && c != ':' && c != ' ') stamp.push_back(c);
    return stamp;
}

}  // namespace

void clear_mine_state() {
    {
        auto state = lock_mine_state();
        if (state->running) return;
        state->results.clear();
        state->message.clear();
        state->save_path.clear();
        state->save_error.clear();
        state->done_keywords = 0;
        state->errors = 0;
        state->answers = 0;
        state->last_error.clear();
        state->max_count = 0;
        state->elapsed_ms = 0;
        state->finished = false;
    }
    // After the lock: a page's request need not wait for the trim.
    return_free_memory();
}

Json mine_results_reply(std::uint64_t offset, std::uint64_t limit) {
    const std::uint64_t page = std::clamp<std::uint64_t>(limit, 1, MAX_RESULTS_PAGE);
    Json items = Json::array();
    {
        auto state = lock_mine_state();
        const auto& words = state->results.words();
        const std::uint64_t size = words.size();
        if (offset < size) {
            const std::uint64_t end = offset + std::min(page, size - offset);
            for (std::uint64_t i = offset; i < end; ++i) items.push_back(words[i]);
        }
    }
    return Json{{"items", std::move(items)}};
}

Json mine_stats_reply() {
    auto state = lock_mine_state();
    const auto& words = state->results.words();
    double avg = 0.0;
    if (!words.empty()) {
        std::uint64_t total = 0;
        for (const auto& w : words) total += char_count(w);
        // std::round takes a half away from zero.
        avg = std::round(static_cast<double>(total) / static_cast<double>(words.size()) * 10.0) / 10.0;
    }
    Json reply = Json::object();
    reply["avg_len"] = avg;
    reply["count"] = static_cast<std::uint64_t>(words.size());
    reply["done_keywords"] = state->done_keywords;
    reply["errors"] = state->errors;
    return reply;
}

Json mine_source_stats_reply() {
    Json reply = Json::object();
    auto stats = lock_source_stats();
    for (const auto& [id, s] : stats->by_id) {
        reply[id] = Json{{"fail", s.fail}, {"last_err", s.last_err}, {"last_words", s.last_words},
                         {"ok", s.ok},     {"words", s.words}};
    }
    return reply;
}

std::string export_file_text(const std::vector<std::string>& words, bool csv) {
    std::string out;
    if (csv) {
        out += "\xEF\xBB\xBF";
        out += "关键词,来源词\n";
        for (const auto& w : words) {
            append_csv_field(out, w);
            out += ",\n";
        }
    } else {
        for (const auto& w : words) {
            out += w;
            out.push_back('\n');
        }
    }
    return out;
}

Result<std::string> export_results(const std::string& dir, bool csv, const LocalTime& now) {
    const fs::path folder = is_blank(dir) ? fs::path(default_save_dir()) : user_folder_path(dir);
    const std::string stem = std::string(EXPORT_FILE_PREFIX) + export_stamp(now);

    std::string bytes;
    {
        // Only the copy waits on the lock: the mining task and the window's
        // other commands never wait on the disk.
        auto state = lock_mine_state();
        if (state->results.empty()) return Failure{NOTHING_TO_EXPORT_TEXT};
        bytes = export_file_text(state->results.words(), csv);
    }
    // A folder text holding a NUL would make the system write another file.
    if (path_holds_nul(folder)) return Failure{WRITE_FAILED_PREFIX + system_error_text(EINVAL)};
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A file of its own: an older export of the same second, a link or a
    // FIFO at the name stays, and this one takes the next free name.
    auto written = write_new_file(folder, stem, csv ? ".csv" : ".txt", bytes);
    if (!written) return Failure{WRITE_FAILED_PREFIX + written.error()};
    return path_to_display(*written);
}

}  // namespace lanxi
