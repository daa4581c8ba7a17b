// Mining-engine benchmarks, measured side by side in one process. Prints one
// name=value line per figure:
//   latency_bound_ratio  run time against a stub with a fixed reply latency,
//                        over keywords x request groups x latency (goal <= 1.05);
//                        with the share spent outside the requests, and a bare
//                        libcurl loop's ratio on the same stub for comparison
//   engine_vs_raw_curl   the engine's requests per second over a bare libcurl
//                        multi loop asking the same groups (goal >= 0.5), with
//                        the share of the run spent outside the requests
//   engine_over_bare_latency
//                        a run on a real workload (all thirteen sources answer
//                        fresh words for every keyword, 2,000 keywords, 20 ms
//                        latency, concurrency 6, the output file written) over a
//                        bare libcurl loop asking the same keywords (goal <= 1.03)
//   bytes_per_result     resident memory growth per accepted word over a run of
//                        200,000 results (goal <= 200), and the resident bytes
//                        the run leaves behind once its results are cleared
//   banned_filter_ms_20k_by_3k
//                        the banned check of one reply of 3,000 words against
//                        20,000 entries, median milliseconds (goal <= 10), with
//                        the plain one-find-per-entry rule's time beside it
//   status_ms_banned_over_none
//                        mine_status's median delay (asked every millisecond,
//                        counted from when each was due) while a run filters
//                        replies of 3,000 words against 20,000 banned entries,
//                        over the same with none (goal <= 1.5)
#include "https_stub.hpp"
#include "latency_stub.hpp"
#include "mining/app_handle.hpp"
#include "mining/banned_words.hpp"
#include "mining/mine_state.hpp"
#include "mining/mining_run.hpp"
#include "mining/mining_task.hpp"
#include "mining/results.hpp"
#include "platform/handle.hpp"
#include "platform/threads.hpp"
#include "sources/source_http.hpp"
#include "sources/source_table.hpp"
#include "text/text.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace lanxi {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void print_figure(const char* name, double value) { std::printf("%s=%.4f\n", name, value); }
void print_count(const char* name, std::uint64_t value) {
    std::printf("%s=%llu\n", name, static_cast<unsigned long long>(value));
}

std::vector<std::string> all_source_ids() {
    std::vector<std::string> ids;
    for (const auto& row : SOURCE_TABLE) ids.emplace_back(row.id);
    return ids;
}

// Counts events instead of keeping them, waits for the end of a run and
// remembers the keywords asked, in order.
class BenchApp : public AppHandle {
public:
    using Fetch = std::function<std::vector<SourceResult>(std::span<const std::string>, const std::string&)>;
    explicit BenchApp(Fetch fetch = nullptr) : fetch_(std::move(fetch)) {}

    void emit(std::string_view event, std::string) override {
        if (event != "mine://done") return;
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    void spawn(std::function<void()> task) override { spawn_detached(std::move(task)); }
    std::vector<SourceResult> fetch_group(std::span<const std::string> ids, const std::string& keyword) override {
        // Every source is selected, so each keyword's first group starts with the first row.
        if (ids.front() == SOURCE_TABLE.front().id) keywords.push_back(keyword);
        const auto start = Clock::now();
        std::vector<SourceResult> results = fetch_ ? fetch_(ids, keyword) : fetch_source_group(ids, keyword);
        fetch_seconds += seconds_since(start);
        return results;
    }
    void wait_for_done() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return done_; });
    }

    // Touched by the task thread only while it runs.
    std::vector<std::string> keywords;
    double fetch_seconds = 0;

private:
    Fetch fetch_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

MineConfig bench_config(std::uint64_t max_count, std::size_t seeds = 1) {
    MineConfig c;
    c.keywords = {"种子"};
    for (std::size_t i = 1; i < seeds; ++i) c.keywords.push_back("种子" + std::to_string(i));
    c.sources = all_source_ids();
    c.delay_ms = 0;
    c.concurrency = 6;
    c.max_count = max_count;
    c.write_file = false;
    return c;
}

// Runs to the end; gives the wall time in seconds.
double timed_run(BenchApp& app, const MineConfig& c) {
    clear_mine_state();
    const auto start = Clock::now();
    if (auto started = start_mining_run(app, c); !started) {
        std::fprintf(stderr, "start refused: %s\n", started.error().c_str());
        std::exit(1);
    }
    app.wait_for_done();
    return seconds_since(start);
}

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// ---- bytes_per_result: a scripted fetcher of fresh words, no network ----

void bench_bytes_per_result() {
    constexpr std::uint64_t RESULTS = 200000;
    std::atomic<std::uint64_t> next{0};
    auto fresh_words = [&](std::span<const std::string> ids, const std::string&) {
        std::vector<SourceResult> out(ids.size());
        for (auto& r : out)
            for (int i = 0; i < 10; ++i) r->push_back("长尾关键" + std::to_string(next++));
        return out;
    };
    BenchApp warm(fresh_words);
    (void)timed_run(warm, bench_config(1));  // state objects and the task path warmed up
    clear_mine_state();
    const std::size_t before = resident_bytes();
    BenchApp app(fresh_words);
    (void)timed_run(app, bench_config(RESULTS));
    const std::size_t after = resident_bytes();
    const std::uint64_t count = mining_status_snapshot().count;
    std::uint64_t word_bytes = 0;
    for (const auto& w : lock_mine_state()->results.words()) word_bytes += w.size();
    print_figure("bytes_per_result", static_cast<double>(after - before) / static_cast<double>(count));
    print_figure("bytes_per_result_word_bytes", static_cast<double>(word_bytes) / static_cast<double>(count));
    print_count("bytes_per_result_results", count);
    // The keywords the app kept lie between the results on the heap: they go first.
    app.keywords = {};
    app.keywords.shrink_to_fit();
    clear_mine_state();
    const std::size_t cleared = resident_bytes();
    print_count("bytes_kept_after_clear", cleared > before ? cleared - before : 0);
}

// ---- the latency stub and a bare libcurl multi loop ----

// The body of every reply: `words` suggestions in the shape of baidu_pc,
// which every source also reads (as an empty or a full list).
std::string baidu_body(int words) {
    Json g = Json::array();
    for (int i = 0; i < words; ++i) g.push_back({{"q", "长尾词" + std::to_string(i)}});
    return to_compact(Json{{"g", g}});
}

void use_stub(test::LatencyStub& stub, int words, int latency_ms) {
    stub.set_replies({{"www.baidu.com", baidu_body(words)}}, "{}", std::chrono::milliseconds(latency_ms));
}

using CurlMulti = Handle<CURLM, curl_multi_cleanup>;
using CurlEasy = Handle<CURL, curl_easy_cleanup>;
using CurlList = Handle<curl_slist, curl_slist_free_all>;

template <class T>
void set_option(CURL* easy, CURLoption option, T value) {
    if (curl_easy_setopt(easy, option, value) != CURLE_OK) {
        std::fprintf(stderr, "curl option %d refused\n", static_cast<int>(option));
        std::exit(1);
    }
}

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// The same groups as the engine, over one multi handle that keeps its connections.
class RawCurlLoop {
public:
    explicit RawCurlLoop(const HttpRouting& routing) : multi_(curl_multi_init()) {
        for (const auto& entry : routing.connect_to) {
            curl_slist* grown = curl_slist_append(connect_to_.get(), entry.c_str());
            connect_to_.release();
            connect_to_.reset(grown);
        }
        ca_file_ = routing.ca_file;
        curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, 32L);
        for (std::size_t i = 0; i < MAX_GROUP_SIZE; ++i) {
            easies_.emplace_back(curl_easy_init());
            bodies_.emplace_back();
        }
    }

    // Asks `ids` for `keyword` at once; gives the number of complete 200 replies.
    std::size_t ask_group(std::span<const std::string> ids, const std::string& keyword) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            CURL* e = easies_[i].get();
            bodies_[i].clear();
            const std::string url = *source_request_url(ids[i], keyword);
            set_option(e, CURLOPT_URL, url.c_str());
            set_option(e, CURLOPT_CONNECT_TO, connect_to_.get());
            if (!ca_file_.empty()) {
                set_option(e, CURLOPT_CAINFO, ca_file_.c_str());
                set_option(e, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
            }
            set_option(e, CURLOPT_NOSIGNAL, 1L);
            set_option(e, CURLOPT_MAXREDIRS, 10L);
            set_option(e, CURLOPT_PROXY, "");
            set_option(e, CURLOPT_USERAGENT, std::string(SOURCE_USER_AGENT).c_str());
            set_option(e, CURLOPT_ACCEPT_ENCODING, "gzip, br");
            set_option(e, CURLOPT_FOLLOWLOCATION, 1L);
            set_option(e, CURLOPT_TIMEOUT_MS, 8000L);
            set_option(e, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
            set_option(e, CURLOPT_WRITEFUNCTION, &keep_body);
            set_option(e, CURLOPT_WRITEDATA, &bodies_[i]);
            curl_multi_add_handle(multi_.get(), e);
        }
        int running = 1;
        while (running > 0) {
            curl_multi_perform(multi_.get(), &running);
            if (running > 0) curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
        }
        std::size_t ok = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            long status = 0;
            curl_easy_getinfo(easies_[i].get(), CURLINFO_RESPONSE_CODE, &status);
            if (status == 200) ++ok;
            curl_multi_remove_handle(multi_.get(), easies_[i].get());
        }
        return ok;
    }

private:
    CurlMulti multi_;
    CurlList connect_to_;
    std::string ca_file_;
    std::vector<CurlEasy> easies_;
    std::vector<std::string> bodies_;
};

// Groups of six in table order, as a run with concurrency 6 asks them.
std::vector<std::vector<std::string>> groups_of_six() {
    const std::vector<std::string> ids = all_source_ids();
    std::vector<std::vector<std::string>> groups;
    for (std::size_t first = 0; first < ids.size(); first += 6)
        groups.emplace_back(ids.begin() + first, ids.begin() + std::min(first + 6, ids.size()));
    return groups;
}

// Each side runs ROUNDS times, interleaved, and the best round counts: the
// figures are about the code, not about what else the machine is doing.
constexpr int ROUNDS = 5;

struct EngineRound {
    double seconds = 0;
    double outside_requests = 0;
    MineStatus status;
    std::vector<std::string> keywords;
};

EngineRound engine_round(const MineConfig& c) {
    BenchApp app;
    EngineRound r;
    r.seconds = timed_run(app, c);
    r.outside_requests = r.seconds - app.fetch_seconds;
    r.status = mining_status_snapshot();
    r.keywords = std::move(app.keywords);
    return r;
}

// The engine's keywords again, each over the same groups; gives the seconds
// and counts the replies that were not a complete 200.
double raw_round(RawCurlLoop& raw, const std::vector<std::string>& keywords, std::uint64_t& failed) {
    const auto groups = groups_of_six();
    const auto start = Clock::now();
    for (const auto& keyword : keywords)
        for (const auto& group : groups) failed += group.size() - raw.ask_group(group, keyword);
    return seconds_since(start);
}

void warm_up(RawCurlLoop& raw) {
    BenchApp warm;
    (void)timed_run(warm, bench_config(1));  // the engine's client reaches every host once
    std::uint64_t ignored = 0;
    (void)raw_round(raw, {"种子"}, ignored);
}

struct BestRounds {
    EngineRound engine;
    double raw_seconds = 0;
    std::uint64_t failed = 0;  // source errors of the engine and incomplete raw replies
};

BestRounds best_rounds(RawCurlLoop& raw, const MineConfig& c, int rounds = ROUNDS) {
    warm_up(raw);
    BestRounds best;
    for (int i = 0; i < rounds; ++i) {
        EngineRound r = engine_round(c);
        if (i == 0 || r.seconds < best.engine.seconds) best.engine = std::move(r);
        const double raw_seconds = raw_round(raw, best.engine.keywords, best.failed);
        if (i == 0 || raw_seconds < best.raw_seconds) best.raw_seconds = raw_seconds;
    }
    best.failed += best.engine.status.errors;
    return best;
}

void bench_latency_bound(test::LatencyStub& stub, RawCurlLoop& raw) {
    constexpr int LATENCY_MS = 10;
    use_stub(stub, 30, LATENCY_MS);
    const BestRounds best = best_rounds(raw, bench_config(UINT64_MAX, 1));
    const double bound = static_cast<double>(best.engine.status.done_keywords) *
                         static_cast<double>(groups_of_six().size()) * LATENCY_MS / 1000.0;
    print_figure("latency_bound_ratio", best.engine.seconds / bound);
    print_figure("latency_bound_outside_requests", best.engine.outside_requests / bound);
    print_figure("raw_curl_latency_bound_ratio", best.raw_seconds / bound);
    print_count("latency_bound_ratio_keywords", best.engine.status.done_keywords);
    print_count("latency_bound_ratio_errors", best.failed);
}

void bench_engine_vs_raw(test::LatencyStub& stub, RawCurlLoop& raw) {
    // Replies of a usual size (ten suggestions); the seeds make the run long enough.
    use_stub(stub, 10, 0);
    const BestRounds best = best_rounds(raw, bench_config(UINT64_MAX, 300));
    // Both sides ask the same keywords over all thirteen sources.
    const double requests = static_cast<double>(best.engine.keywords.size() * SOURCE_TABLE.size());
    const double engine_rps = requests / best.engine.seconds;
    const double raw_rps = requests / best.raw_seconds;
    print_figure("engine_vs_raw_curl", engine_rps / raw_rps);
    print_figure("engine_requests_per_second", engine_rps);
    print_figure("raw_curl_requests_per_second", raw_rps);
    print_figure("engine_share_outside_requests", best.engine.outside_requests / best.engine.seconds);
    print_count("engine_vs_raw_curl_errors", best.failed);
}

// ---- engine_over_bare_latency: every source answers fresh words ----

constexpr std::size_t WORDS_PER_SOURCE = 5;

// The query value that carries the keyword, named in the path before "={}".
std::string keyword_parameter(const SourceInfo& row) {
    const std::size_t mark = row.path.find("={}");
    const std::size_t start = row.path.find_last_of("?&", mark) + 1;
    return std::string(row.path.substr(start, mark - start));
}

// The keyword with a two-letter ending of its own per source and word. Words
// of one length come from keywords of one length, so no two keywords give the
// same word: every word of every reply is new to the run.
std::vector<std::string> fresh_words(std::size_t row, const std::string& keyword) {
    std::vector<std::string> words;
    for (std::size_t i = 0; i < WORDS_PER_SOURCE; ++i)
        words.push_back(keyword + static_cast<char>('a' + row) + static_cast<char>('0' + i));
    return words;
}

// The words in the shape the row's parser reads.
std::string reply_in_shape(const SourceInfo& row, const std::vector<std::string>& words) {
    if (row.extract == &parse_related_html) {
        std::string page = "<html><div>相关搜索</div>";
        for (const auto& w : words) page += "<a href=\"/s\">" + w + "</a>";
        return page + "</html>";
    }
    if (row.extract == &parse_bracket_list || row.extract == &parse_opensearch)
        return to_compact(Json::array({"kw", words}));
    if (row.extract == &parse_suggest_list) return to_compact(Json{{"suggest", words}});
    if (row.extract == &parse_result_lists) {
        Json result = Json::array();
        for (const auto& w : words) result.push_back(Json::array({w, "1"}));
        return to_compact(Json{{"result", result}});
    }
    if (row.extract) {
        std::fprintf(stderr, "no reply shape for %s\n", std::string(row.id).c_str());
        std::exit(1);
    }
    Json items = Json::array();
    for (const auto& w : words) items.push_back(Json{{std::string(row.keys[0]), w}});
    return to_compact(row.member ? Json{{row.member, items}} : items);
}

std::string fresh_reply(const test::StubRequest& request) {
    for (std::size_t i = 0; i < SOURCE_TABLE.size(); ++i) {
        const SourceInfo& row = SOURCE_TABLE[i];
        if (row.host == request.host) return reply_in_shape(row, fresh_words(i, request.query(keyword_parameter(row))));
    }
    return "{}";
}

void bench_engine_over_bare_latency(test::LatencyStub& stub, RawCurlLoop& raw) {
    constexpr std::uint64_t KEYWORDS = 2000;
    constexpr int LATENCY_MS = 20;
    // A round takes KEYWORDS x 3 groups x 20 ms on each side: two rounds each.
    constexpr int LONG_ROUNDS = 2;
    stub.set_reply_maker(&fresh_reply, std::chrono::milliseconds(LATENCY_MS));
    const std::filesystem::path out = std::filesystem::temp_directory_path() / "lanxi-bench-output";
    std::filesystem::create_directories(out);
    // Every keyword brings WORDS_PER_SOURCE new words from each source; the
    // target is reached when the last of KEYWORDS keywords is done.
    MineConfig c = bench_config(KEYWORDS * WORDS_PER_SOURCE * SOURCE_TABLE.size());
    c.write_file = true;
    c.save_dir = out.string();
    const BestRounds best = best_rounds(raw, c, LONG_ROUNDS);
    std::uint64_t answering = 0;
    for (const auto& [id, s] : lock_source_stats()->by_id)
        if (s.words == best.engine.status.done_keywords * WORDS_PER_SOURCE) ++answering;
    print_figure("engine_over_bare_latency", best.engine.seconds / best.raw_seconds);
    print_figure("engine_latency_seconds", best.engine.seconds);
    print_figure("bare_latency_seconds", best.raw_seconds);
    print_count("engine_over_bare_latency_keywords", best.engine.status.done_keywords);
    print_count("engine_over_bare_latency_results", best.engine.status.count);
    print_count("engine_over_bare_latency_sources_answering", answering);
    print_count("engine_over_bare_latency_errors", best.failed);
    clear_mine_state();
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
}

// ---- banned entries: the check's cost, and mine_status while a run filters ----

constexpr std::size_t BANNED_ENTRIES = 20000;
constexpr std::size_t REPLY_WORDS = 3000;

// Entries and words share a pool of 200 ideographs, so the entries' prefixes
// keep turning up in the words (somewhat under one word in a hundred is banned).
void append_pool_char(std::string& out, std::uint64_t k) { append_utf8(out, static_cast<char32_t>(0x4E00 + k % 200)); }

std::vector<std::string> banned_entries() {
    std::mt19937_64 random(20);
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < BANNED_ENTRIES; ++i) {
        std::string entry;
        for (int c = 0; c < 3; ++c) append_pool_char(entry, random());
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The n-th word of the workload: unique for every n, eight characters.
std::string pool_word(std::uint64_t n) {
    std::string word = "长尾";
    for (std::uint64_t digits = n, i = 0; i < 4; ++i, digits /= 200) append_pool_char(word, digits);
    append_pool_char(word, n * 7 + 3);
    append_pool_char(word, n * 13 + 11);
    return word;
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void bench_banned_filter() {
    const std::vector<std::string> entries = banned_entries();
    std::vector<std::string> reply;
    for (std::uint64_t n = 0; n < REPLY_WORDS; ++n) reply.push_back(pool_word(n * 7919));

    const auto build_start = Clock::now();
    const BannedWords banned(entries);
    const double build_ms = seconds_since(build_start) * 1000;

    std::size_t banned_count = 0;
    std::vector<double> times;
    for (int round = 0; round < 15; ++round) {
        const auto start = Clock::now();
        banned_count = 0;
        for (const auto& word : reply) banned_count += banned.bans(word) ? 1 : 0;
        times.push_back(seconds_since(start) * 1000);
    }
    // The rule the automaton replaced: one search per entry, once.
    const auto plain_start = Clock::now();
    std::size_t plain_count = 0;
    for (const auto& word : reply)
        plain_count += std::any_of(entries.begin(), entries.end(),
                                   [&](const std::string& e) { return word.find(e) != std::string::npos; })
                           ? 1
                           : 0;
    const double plain_ms = seconds_since(plain_start) * 1000;
    if (plain_count != banned_count) {
        std::fprintf(stderr, "banned check disagrees with the plain rule: %zu != %zu\n", banned_count, plain_count);
        std::exit(1);
    }
    print_figure("banned_filter_ms_20k_by_3k", median_of(times));
    print_figure("banned_filter_ms_plain_rule", plain_ms);
    print_figure("banned_build_ms_20k", build_ms);
    print_count("banned_filter_banned_words", banned_count);
}

// mine_status asked from this thread every millisecond for `window`, as a
// page that polls it would, while a run takes replies of REPLY_WORDS fresh
// words. Each answer's delay counts from the moment it was due, so a call
// held up behind the lock delays the ones due meanwhile as well.
std::vector<double> status_delays_during_run(const MineConfig& c, std::chrono::milliseconds window) {
    clear_mine_state();
    BenchApp app;
    if (auto started = start_mining_run(app, c); !started) {
        std::fprintf(stderr, "start refused: %s\n", started.error().c_str());
        std::exit(1);
    }
    // Let the run reach its steady state: replies coming in, words accepted.
    for (MineStatus s = mining_status_snapshot(); s.running && s.count < 2 * REPLY_WORDS; s = mining_status_snapshot())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<double> delays;
    const auto end = Clock::now() + window;
    for (auto due = Clock::now(); due < end; due += std::chrono::milliseconds(1)) {
        auto from = due;
        if (Clock::now() < due) {
            std::this_thread::sleep_until(due);
            from = Clock::now();  // on time: the call alone, not the timer's slack
        }
        const Json reply = mine_status_reply(mining_status_snapshot());
        if (!reply.is_object()) std::exit(1);
        delays.push_back(seconds_since(from));
    }
    stop_flag().store(true);
    app.wait_for_done();
    return delays;
}

void bench_status_while_filtering(test::LatencyStub& stub) {
    // The stub keeps its maker: the counter outlives this function.
    static std::atomic<std::uint64_t> next{0};
    stub.set_reply_maker(
        [](const test::StubRequest& request) -> std::string {
            if (request.host != "www.baidu.com") return "{}";
            Json g = Json::array();
            for (std::size_t i = 0; i < REPLY_WORDS; ++i) g.push_back({{"q", pool_word(next++)}});
            return to_compact(Json{{"g", g}});
        },
        std::chrono::milliseconds(0));
    MineConfig c = bench_config(UINT64_MAX);
    c.sources = {"baidu_pc"};
    MineConfig with_banned = c;
    with_banned.banned = banned_entries();

    constexpr std::chrono::milliseconds WINDOW{1000};
    std::vector<double> none, banned;
    std::uint64_t banned_keywords = 0, none_keywords = 0;
    for (int round = 0; round < 3; ++round) {
        for (double t : status_delays_during_run(c, WINDOW)) none.push_back(t);
        none_keywords += mining_status_snapshot().done_keywords;
        for (double t : status_delays_during_run(with_banned, WINDOW)) banned.push_back(t);
        banned_keywords += mining_status_snapshot().done_keywords;
    }
    clear_mine_state();
    const double none_ms = median_of(none) * 1000, banned_ms = median_of(banned) * 1000;
    print_figure("status_ms_banned_over_none", banned_ms / none_ms);
    print_figure("status_ms_median_banned", banned_ms);
    print_figure("status_ms_median_none", none_ms);
    print_count("status_keywords_banned", banned_keywords);
    print_count("status_keywords_none", none_keywords);
}

}  // namespace
}  // namespace lanxi

int main() {
    using namespace lanxi;
    const std::filesystem::path appdata = std::filesystem::temp_directory_path() / "lanxi-bench-appdata";
    std::filesystem::create_directories(appdata);
    setenv("APPDATA", appdata.c_str(), 1);

    bench_bytes_per_result();

    // Every source host goes to the local stub; the routing is read once, at
    // the first request, so it is set before any.
    test::LatencyStub stub(test::HttpsStub::default_hosts());
    setenv("LANXI_CONNECT_TO", stub.connect_to().c_str(), 1);
    setenv("LANXI_CA_FILE", stub.ca_file().c_str(), 1);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    RawCurlLoop raw(process_http_routing());
    bench_latency_bound(stub, raw);
    bench_engine_vs_raw(stub, raw);
    bench_engine_over_bare_latency(stub, raw);
    bench_banned_filter();
    bench_status_while_filtering(stub);
    std::fflush(stdout);
    std::_Exit(0);  // detached threads of the stub and the client may still run
}
