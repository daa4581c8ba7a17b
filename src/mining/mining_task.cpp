#include "mining/mining_task.hpp"

#include "mining/app_handle.hpp"
#include "mining/banned_words.hpp"
#include "mining/mine_state.hpp"
#include "mining/mining_run.hpp"
#include "platform/result.hpp"
#include "sources/source_table.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

namespace lanxi {

namespace {

// The word checks that read no shared state, built once per run.
struct WordFilter {
    std::uint64_t lower;
    std::uint64_t upper;
    bool require_contains;
    BannedWords banned;

    explicit WordFilter(const MineConfig& c)
        : lower(std::max<std::uint64_t>(c.min_len, 1)),
          upper(std::max<std::uint64_t>(c.max_len, 1)),
          require_contains(c.require_contains),
          banned(c.banned) {}

    // Length, keyword and banned checks, in that order.
    bool passes(std::string_view word, std::string_view keyword) const {
        const std::uint64_t chars = char_count(word);
        if (chars < lower || chars > upper) return false;
        if (require_contains && word.find(keyword) == std::string_view::npos) return false;
        return !banned.bans(word);
    }
};

// Breadth-first queue: the seeds, then accepted words as positions in the
// result store, so queued words cost no second copy.
class KeywordQueue {
public:
    void push_seed(std::string seed) { seeds_.push_back(std::move(seed)); }
    void push_result(std::size_t position) { positions_.push_back(static_cast<std::uint32_t>(position)); }
    bool empty() const { return seeds_.empty() && positions_.empty(); }

    // Takes the next keyword; the caller holds the MineState lock.
    std::string take(const ResultStore& results) {
        if (!seeds_.empty()) {
            std::string k = std::move(seeds_.front());
            seeds_.pop_front();
            return k;
        }
        std::string k = results.words().at(positions_.front());
        positions_.pop_front();
        return k;
    }

private:
    std::deque<std::string> seeds_;
    std::deque<std::uint32_t> positions_;
};

bool stop_requested() { return stop_flag().load(std::memory_order_relaxed); }

void refresh_elapsed(MineState& state) {
    if (!state.started_at) return;
    const auto since = std::chrono::steady_clock::now() - *state.started_at;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    state.elapsed_ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void record_failure(MineState& state, const std::string& id, const std::string& text) {
    ++state.errors;
    state.last_error = text;
    auto stats = lock_source_stats();
    SourceStat& s = stats->by_id[id];
    ++s.fail;
    s.last_words = 0;
    s.last_err = text;
}

void record_success(const std::string& id, std::size_t count) {
    auto stats = lock_source_stats();
    SourceStat& s = stats->by_id[id];
    ++s.ok;
    s.words += count;
    s.last_words = count;
    s.last_err.clear();
}

struct Accepted {
    const SelectedSource* source;
    std::string word;
};

// Statistics, checks and acceptance of one request group, in one hold of the
// MineState lock. The checks that read no shared state are worked out before.
std::vector<Accepted> process_group(std::span<const SelectedSource> group, std::vector<SourceResult>& results,
                                    const std::string& keyword, const WordFilter& filter, KeywordQueue& queue) {
    std::vector<std::vector<bool>> passes(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (!results[i].ok()) continue;
        passes[i].reserve(results[i]->size());
        for (const std::string& word : *results[i]) passes[i].push_back(filter.passes(word, keyword));
    }

    std::vector<Accepted> accepted;
    auto state = lock_mine_state();
    for (std::size_t i = 0; i < group.size(); ++i) {
        SourceResult& r = results[i];
        if (!r.ok()) {
            record_failure(*state, group[i].id, r.error());
            continue;
        }
        ++state->answers;
        record_success(group[i].id, r->size());
        for (std::size_t w = 0; w < r->size(); ++w) {
            std::string& word = (*r)[w];
            if (state->results.size() >= state->max_count) break;
            if (state->results.seen(word)) continue;
            if (!passes[i][w]) continue;
            accepted.push_back(Accepted{&group[i], word});
            if (state->results.accept(std::move(word))) queue.push_result(state->results.size() - 1);
        }
    }
    refresh_elapsed(*state);
    return accepted;
}

// What the user is told of the run's file once a write failed; empty while none did.
std::string write_failure_text(const LineFile& file) {
    return file.failure().empty() ? std::string() : WRITE_FAILED_PREFIX + file.failure();
}

// Writes the group's lines; a line that fails is lost and the next ones are
// still written. Answers the failure text when this group's write is the
// run's first to fail, so the user hears of it once, as it happens.
std::string write_lines(const std::vector<Accepted>& accepted) {
    auto out = lock_run_output_file();
    if (!out->file.is_open()) return {};  // none
    const bool told = !out->file.failure().empty();
    std::string line;
    for (const auto& a : accepted) {
        line.assign(a.word);
        line.push_back('\n');
        out->file.append(line);  // one write per line, straight to the file
    }
    return told ? std::string() : write_failure_text(out->file);
}

std::string batch_payload(const std::vector<Accepted>& accepted, const std::string& keyword,
                          const std::string& write_error) {
    Json items = Json::array();
    for (const auto& a : accepted) items.push_back(Json::array({a.source->name, keyword, a.word}));
    Json batch{{"items", std::move(items)}};
    if (!write_error.empty()) batch["write_error"] = write_error;
    return to_compact(batch);
}

}  // namespace

std::size_t request_group_size(std::uint64_t concurrency) {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(concurrency, 1, MAX_GROUP_SIZE));
}

std::chrono::milliseconds saturated_ms(std::uint64_t ms) {
    using Rep = std::chrono::milliseconds::rep;
    constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
    return std::chrono::milliseconds(static_cast<Rep>(std::min(ms, top)));
}

void pause_ms(std::uint64_t ms) {
    // Steps of a day keep every conversion inside the clocks' ranges.
    constexpr std::uint64_t STEP = 24ull * 60 * 60 * 1000;
    while (ms > 0) {
        const std::uint64_t step = std::min(ms, STEP);
        std::this_thread::sleep_for(saturated_ms(step));
        ms -= step;
    }
}

std::vector<SelectedSource> selected_sources(const std::vector<std::string>& wanted) {
    std::vector<SelectedSource> out;
    for (const auto& row : SOURCE_TABLE)
        if (std::find(wanted.begin(), wanted.end(), row.id) != wanted.end())
            out.push_back(SelectedSource{std::string(row.id), std::string(row.name)});
    return out;
}

namespace {

// The keyword loop, from set-up to the reason the run ends with.
std::string mine(AppHandle& app, const MineConfig& config, const std::vector<std::string>& seeds) {
    const std::vector<SelectedSource> sources = selected_sources(config.sources);
    const std::size_t group_size = request_group_size(config.concurrency);
    const WordFilter filter(config);

    KeywordQueue queue;
    {
        auto state = lock_mine_state();
        for (const auto& seed : seeds)
            if (state->results.queue_seed(seed)) queue.push_seed(seed);
    }

    std::vector<std::string> ids;
    while (true) {
        if (stop_requested()) return REASON_STOPPED;
        std::string keyword;
        {
            auto state = lock_mine_state();
            if (state->results.size() >= state->max_count) return REASON_TARGET;
            if (queue.empty()) return REASON_QUEUE_EMPTY;
            keyword = queue.take(state->results);
        }

        for (std::size_t first = 0; first < sources.size(); first += group_size) {
            if (stop_requested()) break;
            const std::span<const SelectedSource> group(sources.data() + first,
                                                        std::min(group_size, sources.size() - first));
            ids.clear();
            for (const auto& s : group) ids.push_back(s.id);
            std::vector<SourceResult> results = app.fetch_group(ids, keyword);
            if (results.size() != group.size()) throw std::logic_error("fetch_group gave a result count other than asked");
            const std::vector<Accepted> accepted = process_group(group, results, keyword, filter, queue);
            if (accepted.empty()) continue;
            const std::string write_error = write_lines(accepted);
            app.emit("mine://batch", batch_payload(accepted, keyword, write_error));
        }

        {
            auto state = lock_mine_state();
            ++state->done_keywords;
            refresh_elapsed(*state);
        }
        app.emit("mine://tick", to_compact(mine_status_record(mining_status_snapshot())));
        pause_ms(config.delay_ms);
    }
}

}  // namespace

void mining_task(AppHandle& app, const MineConfig& config, const std::vector<std::string>& seeds) {
    std::string reason;
    try {
        reason = mine(app, config, seeds);
    } catch (...) {
        // Whatever broke, the run still ends: its file closed, its claim released.
        reason = REASON_FAILED_PREFIX + current_exception_text();
    }
    end_mining_run(app, reason);
}

void end_mining_run(AppHandle& app, const std::string& reason) {
    LineFile file = std::exchange(lock_run_output_file()->file, LineFile());
    file.close();  // synced and closed outside the lock; a failure here counts as a failed write
    const std::string write_error = write_failure_text(file);
    Json done = Json::object();
    {
        auto state = lock_mine_state();
        state->running = false;
        state->finished = true;
        state->message = reason;
        refresh_elapsed(*state);
        done["count"] = static_cast<std::uint64_t>(state->results.size());
        done["save_path"] = state->save_path;
        done["elapsed_ms"] = state->elapsed_ms;
        state->last_end = RunEnd{state->run, write_error, reason, state->answers, state->errors, state->last_error};
        // The run asked for a file and could not create it.
        if (!state->save_error.empty()) done["save_error"] = state->save_error;
        done["reason"] = reason;
        // Some lines are missing from the file: it is not saved in full.
        if (!write_error.empty()) done["write_error"] = write_error;
        // Queued in the hold that releases the claim (the push never waits):
        // the next run starts after this end is queued, so none of its events
        // comes before it, and whoever hears of the end finds the run ended.
        app.emit("mine://done", to_compact(done));
    }
}

}  // namespace lanxi
