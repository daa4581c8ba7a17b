/*
 * Checks the commands that page, summarise, clear and export a run's result store. Each test fills
 * the shared mine state directly with fill_store under lock_mine_state. It then calls the reply
 * functions and export_results, which read that same state. export_file_text is tested as a pure
 * function from words to TXT or CSV text, and export_results must write exactly that text to a
 * timestamped file. clear_mine_state must do nothing while running is set; otherwise it resets
 * status and store but keeps the per-source statistics.
 */
#include "mining/results.hpp"

#include "mining/mining_run.hpp"
#include "mining_fake_app.hpp"
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace lanxi {
namespace {

using testing::EngineTest;
using testing::TempFolder;
using testing::read_file;

// A finished run's store holding `words`.
void fill_store(const std::vector<std::string>& words, std::uint64_t done = 0, std::uint64_t errors = 0) {
    // One lock spans the whole fill, so the store and counters change together.
    auto state = lock_mine_state();
    state->results.clear();
    for (const auto& w : words) state->results.accept(w);
    state->done_keywords = done;
    state->errors = errors;
    // Leaves the state a run has after emptying its queue: finished, with the queue-empty message.
    state->max_count = 2000;
    state->finished = true;
    state->message = "关键词队列已挖尽";
}

// Distinct words r0, r1, …, so a page's contents show exactly which indices it covers.
std::vector<std::string> numbered(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("r" + std::to_string(i));
    return out;
}

using ResultCommands = EngineTest;

TEST_F(ResultCommands, Paging) {
    fill_store(numbered(12));
    struct Case {
        std::uint64_t offset, limit;
        std::vector<std::string> items;
    };
    // Offset past the end gives an empty list, and limit 0 behaves as 1 (0/0 gives r0). Offsets
    // and limits near UINT64_MAX must not wrap: 11 with limit UINT64_MAX still yields only r11.
    const std::vector<Case> cases = {
        {10, 5, {"r10", "r11"}},
        {0, 0, {"r0"}},
        {3, 2, {"r3", "r4"}},
        {12, 5, {}},
        {13, 0, {}},
        {UINT64_MAX, UINT64_MAX, {}},
        {11, UINT64_MAX, {"r11"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.limit));
        EXPECT_EQ(mine_results_reply(c.offset, c.limit), Json({{"items", c.items}}));
    }
    // A limit above the cap is cut to MAX_RESULTS_PAGE. The page from offset 0 ends at r4999, so
    // the cap is 5000.
    fill_store(numbered(6000));
    const Json page = mine_results_reply(0, 10000).at("items");
    ASSERT_EQ(page.size(), MAX_RESULTS_PAGE);
    EXPECT_EQ(page.back(), "r4999");
}

TEST_F(ResultCommands, StatsRounding) {
    struct Case {
        std::vector<std::string> words;
        const char* reply;
    };
    // avg_len is the mean length in characters, rounded to one decimal: {a, ab, cd} is 5/3 → 1.7,
    // and {a, b, c, de} is 5/4 = 1.25 → 1.3. Two-character Chinese words give 2.0, not a byte
    // count. An empty store gives 0.0.
    const std::vector<Case> cases = {
        {{}, R"({"avg_len":0.0,"count":0,"done_keywords":7,"errors":2})"},
        {{"a", "ab"}, R"({"avg_len":1.5,"count":2,"done_keywords":7,"errors":2})"},
        {{"a", "ab", "cd"}, R"({"avg_len":1.7,"count":3,"done_keywords":7,"errors":2})"},
        {{"a", "b", "c", "de"}, R"({"avg_len":1.3,"count":4,"done_keywords":7,"errors":2})"},
        {{"抖音", "快手"}, R"({"avg_len":2.0,"count":2,"done_keywords":7,"errors":2})"},
    };
    for (const auto& c : cases) {
        fill_store(c.words, 7, 2);
        EXPECT_EQ(to_compact(mine_stats_reply()), c.reply);
    }
}

TEST_F(ResultCommands, ClearOnlyWithoutAnActiveRun) {
    fill_store({"a1", "a2"}, 3, 1);
    lock_source_stats()->by_id["baidu_pc"].ok = 4;
    // With a run marked active, clear must leave both results in place.
    lock_mine_state()->running = true;
    clear_mine_state();
    EXPECT_EQ(lock_mine_state()->results.size(), 2u);
    lock_mine_state()->running = false;

    clear_mine_state();
    // After a real clear, the status equals a default MineStatus, and the store no longer knows
    // the word as seen or queued.
    EXPECT_EQ(mining_status_snapshot(), MineStatus{});
    EXPECT_FALSE(lock_mine_state()->results.seen("a1"));
    EXPECT_FALSE(lock_mine_state()->results.queued("a1"));
    EXPECT_EQ(to_compact(mine_stats_reply()), R"({"avg_len":0.0,"count":0,"done_keywords":0,"errors":0})");
    // The store is empty, so the export is refused before the impossible folder is ever tried.
    EXPECT_EQ(export_results("/nonexistent-never-created", false).error(), NOTHING_TO_EXPORT_TEXT);
    // Source statistics survive a clear: the ok count set before is still 4.
    EXPECT_EQ(mine_source_stats_reply().at("baidu_pc").at("ok"), 4);
}

TEST_F(ResultCommands, ClearGivesTheStoreRoomBack) {
    // Capacity of a new store, the baseline a clear must return to.
    const std::size_t fresh = ResultStore().reserved_bytes();
    fill_store(numbered(100000));
    lock_mine_state()->results.queue_seed("种子");
    // The word list and the index each hold at least one entry per result.
    ASSERT_GT(lock_mine_state()->results.reserved_bytes(),
              100000 * (sizeof(std::string) + sizeof(std::uint32_t)));

    clear_mine_state();
    {
        auto state = lock_mine_state();
        // The clear gives back the memory of the word list and index, not just their contents.
        EXPECT_EQ(state->results.reserved_bytes(), fresh);
        EXPECT_FALSE(state->results.queued("种子"));
        EXPECT_FALSE(state->results.seen("r99999"));

        // The emptied store grows and tests repeats as before.
        EXPECT_TRUE(state->results.queue_seed("种子"));
        for (const auto& w : numbered(3000)) EXPECT_TRUE(state->results.accept(w));
        // accept returns false for the queued seed, yet the seed still becomes a result: the
        // 3001st word after r0–r2999.
        EXPECT_FALSE(state->results.accept("种子"));
        EXPECT_TRUE(state->results.seen("r2999"));
        EXPECT_TRUE(state->results.queued("种子"));
        EXPECT_FALSE(state->results.seen("r3000"));
        EXPECT_FALSE(state->results.queue_seed("r17"));
        ASSERT_EQ(state->results.size(), 3001u);
        EXPECT_EQ(state->results.words()[1234], "r1234");
    }
    // The last page shows the seed stored after r2999, in acceptance order rather than queue
    // order.
    EXPECT_EQ(mine_results_reply(2999, 5), Json({{"items", {"r2999", "种子"}}}));
}

TEST(ExportText, TxtAndCsvForms) {
    const std::vector<std::string> words = {"plain", "a,b", "say \"hi\"", "two\nlines", "cr\ronly", "抖音"};
    // TXT writes each word plus a newline with no escaping, so embedded line breaks pass through
    // as they are.
    EXPECT_EQ(export_file_text(words, false), "plain\na,b\nsay \"hi\"\ntwo\nlines\ncr\ronly\n抖音\n");
    // CSV starts with three fixed bytes and a header row. Each word fills the first column, and
    // the second is left empty. A field holding a comma, quote or newline is quoted with inner
    // quotes doubled; a lone carriage return leaves the field unquoted.
    EXPECT_EQ(export_file_text(words, true),
              "\xEF\xBB\xBF"
              "关键词,来源词\n"
              "plain,\n"
              "\"a,b\",\n"
              "\"say \"\"hi\"\"\",\n"
              "\"two\nlines\",\n"
              "cr\ronly,\n"
              "抖音,\n");
}

// A spreadsheet runs a cell that begins with = + - or @; the guard keeps the
// word readable as text, and the quoting rule then applies to the guarded field.
TEST(ExportText, CsvCellsThatWouldRunAsFormulasAreGuarded) {
    struct Case {
        std::string word;
        std::string line;  // the word's CSV line
    };
    // A leading = + - or @ gets an apostrophe prefix. Quoting is then decided on the prefixed
    // text, so the HYPERLINK case is both guarded and quoted. A leading space, an existing
    // apostrophe or a fullwidth equals sign is left alone.
    const std::vector<Case> cases = {
        {"=HYPERLINK(\"http://x.test\")", "\"'=HYPERLINK(\"\"http://x.test\"\")\","},
        {"=1+2", "'=1+2,"},
        {"+1", "'+1,"},
        {"-1", "'-1,"},
        {"@SUM(A1)", "'@SUM(A1),"},
        {"=a,b", "\"'=a,b\","},
        {"+a\"b", "\"'+a\"\"b\","},
        {"-a,\"b\"", "\"'-a,\"\"b\"\"\","},
        {"@a\nb", "\"'@a\nb\","},
        // Only the first character counts.
        {"a=b", "a=b,"},
        {" =x", " =x,"},
        {"'=x", "'=x,"},
        {"＝x", "＝x,"},
    };
    std::vector<std::string> words;
    std::string csv = "\xEF\xBB\xBF关键词,来源词\n";
    std::string txt;
    for (const auto& c : cases) {
        words.push_back(c.word);
        csv += c.line + "\n";
        txt += c.word + "\n";
        // Each word is checked alone, then all together, so a guard or quote cannot leak into the
        // next line.
        EXPECT_EQ(export_file_text({c.word}, true), "\xEF\xBB\xBF关键词,来源词\n" + c.line + "\n") << c.word;
    }
    EXPECT_EQ(export_file_text(words, true), csv);
    EXPECT_EQ(export_file_text(words, false), txt);  // TXT keeps every word as it is
}

TEST_F(ResultCommands, ExportWritesTheFile) {
    TempFolder root;
    fill_store({"w1", "a,b"});
    for (bool csv : {false, true}) {
        // The folder two levels down does not exist yet, so export_results must create it. The
        // name is a fixed prefix, a 14-digit stamp and the format's extension.
        const auto out = export_results((root.path() / "new" / "sub").string(), csv);
        ASSERT_TRUE(out.ok()) << out.error();
        const std::filesystem::path path(*out);
        EXPECT_EQ(path.parent_path(), root.path() / "new" / "sub");
        EXPECT_TRUE(std::regex_match(path.filename().string(),
                                     std::regex(csv ? "长尾词导出_[0-9]{14}\\.csv" : "长尾词导出_[0-9]{14}\\.txt")));
        EXPECT_EQ(read_file(path), export_file_text({"w1", "a,b"}, csv));
    }
}

TEST_F(ResultCommands, ExportFailures) {
    TempFolder root;
    // A regular file where a folder is needed, so folder creation below it fails.
    std::ofstream(root.path() / "plain-file") << "x";
    clear_mine_state();
    EXPECT_EQ(export_results(root.path().string(), false).error(), NOTHING_TO_EXPORT_TEXT);
    // An empty store is refused before anything is written, so root still holds only the plain
    // file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.path()), {}), 1);  // nothing created

    fill_store({"w1"});
    // A folder under a regular file cannot be made. The error must start with the write-failure
    // prefix and carry some detail after it.
    const auto blocked = export_results((root.path() / "plain-file" / "x").string(), true);
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().rfind("写入失败：", 0), 0u) << blocked.error();
    EXPECT_GT(blocked.error().size(), std::string("写入失败：").size());
}

TEST_F(ResultCommands, ExportWithBlankFolderUsesTheDefaultSaveFolder) {
    fill_store({"w1"});
    // A folder of only whitespace counts as blank, and the file goes to default_save_dir(). It is
    // removed afterwards because it lies outside any temp folder.
    const auto out = export_results(" \t", false);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(std::filesystem::path(*out).parent_path(), std::filesystem::path(default_save_dir()));
    EXPECT_EQ(read_file(*out), "w1\n");
    std::filesystem::remove(*out);
}

}  // namespace
}  // namespace lanxi
