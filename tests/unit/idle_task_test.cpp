/*
 * Drives idle mode end to end with a fake app. Each test writes the setting and files into a
 * temporary watch folder, calls WatchFolder::cycle or runs idle_watch_task on a thread, then
 * checks the keywords requested, the idle status text and counters, and where each file ended up.
 * The idle state and the last mining configuration are process-wide, reached through
 * lock_idle_state and lock_last_mine_config, so fixtures and table loops reset them between cases.
 * A WatchFolder carries what it saw, retry waits and its folder claim from one cycle to the next.
 * Its settling delay is zero unless a test sets one.
 */
#include "idle/idle_task.hpp"

#include "idle/idle_config.hpp"
#include "idle/idle_files.hpp"
#include "idle/idle_state.hpp"
#include "idle/idle_status.hpp"
#include "failing_calls.hpp"
#include "idle_test_support.hpp"
#include "mining/mine_state.hpp"
#include "mining/mining_run.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <sys/resource.h>
#include <unistd.h>
#include <thread>

namespace lanxi {
namespace {

using testing::names_in;
using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Words = std::vector<std::string>;

// These are the sources a run uses when neither a held configuration nor the saved one names any.
const Words NINE_DEFAULT_SOURCES = {"baidu_pc", "baidu_m_sug", "so360_sug", "sm_rel",   "sm_sug",
                                    "sogou_sug", "bili_sug",   "taobao_sug", "bing_sug"};

// Counts the runs started, so a test can wait for each one's last event.
class CountingApp : public testing::FakeApp {
public:
    // Counts before delegating, so TearDown and the tests can wait until as many runs have
    // finished as were started.
    void spawn(std::function<void()> task) override {
        ++spawned;
        FakeApp::spawn(std::move(task));
    }
    std::atomic<std::size_t> spawned{0};
};

class IdleTask : public testing::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // Every test starts with idle mode on and watching watch_.
        ASSERT_TRUE(write_idle_config(IdleCfg{true, watch_.native()}).ok());
    }
    void TearDown() override {
        // A run of the task may still be sending its last event.
        app_.wait_for_done(app_.spawned, testing::WAIT_LIMIT);
        TempFolderTest::TearDown();
    }

    // A held configuration that runs without pauses.
    static MineConfig quick_config() {
        MineConfig c;
        c.keywords = {"held"};
        c.sources = {"baidu_pc"};
        c.delay_ms = 0;
        return c;
    }
    // The held configuration is preferred over the saved file when idle_run_config builds a run,
    // as RunConfigurationFallbacks shows.
    static void hold(const MineConfig& c) { lock_last_mine_config()->config = c; }
    // After a cycle this is the configuration of the run just started, with the file's keywords in
    // place of the held ones.
    static MineConfig held() { return lock_last_mine_config()->config.value_or(MineConfig{}); }
    static IdleState idle() { return *lock_idle_state(); }
    static std::string message() { return lock_idle_state()->message; }

    // One pass of the watcher, with the fake app answering the requests.
    void cycle() { seen_.cycle(app_, 1ms); }
    Words asked() const {
        Words out;
        // Collects the keywords of every request recorded so far, across all runs, in order.
        for (const auto& c : app_.calls()) out.push_back(c.keyword);
        return out;
    }

    // The next case of a table: an empty watch folder, a fresh state and
    // the quick configuration; the number of requests made before it.
    std::size_t next_case() {
        fs::remove_all(watch_);
        fs::create_directory(watch_);
        *lock_idle_state() = IdleState{};
        // A fresh WatchFolder forgets earlier files, retry waits and any folder claim.
        seen_ = WatchFolder(0ms);
        hold(quick_config());
        // Drops any reply a previous case installed.
        app_.reply = [](const std::string&, const std::string&) { return SourceResult{}; };
        // Returns the count before the case, so asked_since can leave out earlier requests.
        return app_.calls().size();
    }
    Words asked_since(std::size_t before) const {
        const Words all = asked();
        return Words(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }

    CountingApp app_;
    // Every written file counts as settled at once: these tests are about what
    // is taken and how, IdleSettling about when.
    WatchFolder seen_{0ms};
};

// Appends in binary so the bytes are kept exactly. ASSERT_TRUE only returns from this helper.
void append_to(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::app);
    out << bytes;
    ASSERT_TRUE(out.good()) << p;
}

bool is_time_text(const std::string& s) {
    // Checks the shape "YYYY-MM-DD HH:MM:SS" only, not whether the values form a valid date.
    return std::regex_match(s, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"));
}

TEST_F(IdleTask, TakesKeywordFilesInOrderAndArchivesEach) {
    hold(quick_config());
    write_bytes(watch_ / "b.txt", "b1\r\nb2\n");
    write_bytes(watch_ / "A.TXT", "a1\n");
    for (const char* other : {"~tmp.txt", "已完成记录.txt", "c.txt.bak"}) write_bytes(watch_ / other, "x\n");
    fs::create_directory(watch_ / "x.txt");

    // Only the first file in byte order is taken per cycle, so A.TXT comes before b.txt. ~tmp.txt,
    // 已完成记录.txt, c.txt.bak and the folder x.txt are never taken.
    cycle();
    EXPECT_EQ(asked(), Words{"a1"});
    // The run's keywords replace the held ones.
    EXPECT_EQ(held().keywords, Words{"a1"});
    EXPECT_EQ(read_bytes(watch_ / "已完成" / "A.TXT"), "a1\n");
    IdleState s = idle();
    EXPECT_EQ(s.message, "A.TXT 已采集并归档到「已完成」");
    EXPECT_EQ(s.processed, 1u);
    EXPECT_EQ(s.last_file, "A.TXT");
    EXPECT_TRUE(is_time_text(s.last_time)) << s.last_time;
    // The run has ended by the time cycle returns.
    EXPECT_FALSE(mining_status_snapshot().running);

    cycle();
    // The CRLF ending is stripped, so "b1\r\nb2\n" gives b1 and b2.
    EXPECT_EQ(asked(), (Words{"a1", "b1", "b2"}));
    EXPECT_EQ(idle().last_file, "b.txt");
    EXPECT_EQ(idle().processed, 2u);

    cycle();
    EXPECT_EQ(message(), "等待目录里的 txt 关键词文件");
    EXPECT_EQ(idle().processed, 2u);
    EXPECT_EQ(names_in(watch_), (Words{"c.txt.bak", "x.txt", "~tmp.txt", "已完成", "已完成记录.txt"}));
    EXPECT_EQ(names_in(watch_ / "已完成"), (Words{"A.TXT", "b.txt"}));
    // Both runs that were started have finished.
    EXPECT_TRUE(app_.wait_for_done(2, testing::WAIT_LIMIT));
}

TEST_F(IdleTask, ArchiveNumbersATakenName) {
    hold(quick_config());
    fs::create_directory(watch_ / "已完成");
    write_bytes(watch_ / "已完成" / "Notes.TXT", "old");
    write_bytes(watch_ / "Notes.TXT", "n\n");
    cycle();
    // The numbered name gets a lowercase extension, while the status still names the file as it
    // was dropped.
    EXPECT_EQ(read_bytes(watch_ / "已完成" / "Notes_1.txt"), "n\n");
    EXPECT_EQ(read_bytes(watch_ / "已完成" / "Notes.TXT"), "old");
    EXPECT_EQ(message(), "Notes.TXT 已采集并归档到「已完成」");
}

TEST_F(IdleTask, FileWithoutKeywordsIsSkippedCountedAndArchived) {
    // Spaces, tabs, CR and the ideographic space U+3000 all count as blank, so the file has no
    // keywords.
    write_bytes(watch_ / "a.txt", " \r\n\t\n\u3000\n");
    cycle();
    IdleState s = idle();
    EXPECT_EQ(s.message, "a.txt 里没有关键词，已跳过");
    EXPECT_EQ(s.processed, 1u);
    EXPECT_EQ(s.last_file, "a.txt");
    EXPECT_TRUE(is_time_text(s.last_time));
    EXPECT_TRUE(fs::exists(watch_ / "已完成" / "a.txt"));
    // The file is counted and archived like a mined one, but with no request and no event.
    EXPECT_TRUE(app_.calls().empty());
    EXPECT_TRUE(app_.events().empty());
    EXPECT_EQ(mining_status_snapshot().max_count, 0u);  // no run was started
}

TEST_F(IdleTask, SixThousandKeywordsAreCutToTheFirstFiveThousand) {
    hold(quick_config());
    std::string text;
    Words all;
    for (int i = 0; i < 6000; ++i) {
        all.push_back("k" + std::to_string(i));
        text += all.back() + "\n";
    }
    write_bytes(watch_ / "a.txt", text);
    cycle();
    // Only the first 5000 lines are kept, in file order, and the other 1000 get no request.
    const Words first(all.begin(), all.begin() + 5000);
    EXPECT_EQ(held().keywords, first);
    EXPECT_EQ(asked(), first);
    EXPECT_EQ(message(), "a.txt 已采集并归档到「已完成」");
}

TEST_F(IdleTask, UnreadableFilesAreRenamedBadAndNotCounted) {
    // The file is 8 MiB + 1 byte, one byte over the size limit.
    write_bytes(watch_ / "big.txt", std::string(8u * 1024u * 1024u + 1u, 'a'));
    // Opens fine and fails on reading, even for root.
    fs::create_symlink("/proc/self/mem", watch_ / "mem.Txt");

    cycle();
    EXPECT_EQ(message(), "big.txt 读取失败：文件过大（>8MB）");
    // The .txt name becomes .bad, so later cycles pass the file over.
    EXPECT_TRUE(fs::exists(watch_ / "big.bad"));

    cycle();
    const std::string m = message();
    // The message starts with the file's failure text followed by the read failure, and the
    // system's reason must come after it.
    EXPECT_EQ(m.rfind("mem.Txt 读取失败：读取失败：", 0), 0u) << m;
    EXPECT_GT(m.size(), std::string("mem.Txt 读取失败：读取失败：").size());
    EXPECT_EQ(names_in(watch_), (Words{"big.bad", "mem.bad"}));

    // Read failures are not counted and leave last_file unset.
    EXPECT_EQ(idle().processed, 0u);
    EXPECT_EQ(idle().last_file, "");
    EXPECT_TRUE(app_.calls().empty());
}

TEST_F(IdleTask, UnreadableFileWhoseBadNameIsTakenGetsANumberedOneAndTheQueueMovesOn) {
    hold(quick_config());
    const std::string big(8u * 1024u * 1024u + 1u, 'a');
    write_bytes(watch_ / "x.txt", big);
    write_bytes(watch_ / "x.bad", "earlier");
    write_bytes(watch_ / "x_1.bad", "earlier 1");
    write_bytes(watch_ / "y.txt", "y\n");

    cycle();
    EXPECT_EQ(message(), "x.txt 读取失败：文件过大（>8MB）");
    // x.bad and x_1.bad are taken, so the lowest free name is x_2.bad. The earlier files keep
    // their contents.
    EXPECT_EQ(read_bytes(watch_ / "x_2.bad"), big);
    EXPECT_EQ(read_bytes(watch_ / "x.bad"), "earlier");
    EXPECT_EQ(read_bytes(watch_ / "x_1.bad"), "earlier 1");
    EXPECT_EQ(idle().processed, 0u);

    cycle();
    // The file set aside no longer blocks the queue, so y is mined on the next cycle.
    EXPECT_EQ(asked(), Words{"y"});
    EXPECT_EQ(message(), "y.txt 已采集并归档到「已完成」");
    EXPECT_EQ(names_in(watch_), (Words{"x.bad", "x_1.bad", "x_2.bad", "已完成"}));
}

TEST_F(IdleTask, RunFromThePageMakesCyclesWait) {
    write_bytes(watch_ / "a.txt", "a\n");
    // hold_tasks keeps spawned tasks pending, so the page's run stays running.
    app_.hold_tasks = true;  // the page's run stays active until released
    MineConfig page = quick_config();
    page.keywords = {"page"};
    ASSERT_TRUE(start_mining_run(app_, page).ok());
    lock_idle_state()->message = "before";

    // While another run is active, a cycle neither changes the status nor touches the file.
    cycle();
    cycle();
    EXPECT_EQ(message(), "before");
    EXPECT_TRUE(fs::exists(watch_ / "a.txt"));

    app_.hold_tasks = false;
    app_.run_held();
    ASSERT_TRUE(app_.wait_for_done(1, testing::WAIT_LIMIT));
    // The mining status shows the run's end a little after its task finishes, hence the poll.
    ASSERT_TRUE(testing::eventually([] { return !mining_status_snapshot().running; }));
    cycle();
    // The page's request came first, then the one for the dropped file.
    EXPECT_EQ(asked(), (Words{"page", "a"}));
    EXPECT_EQ(message(), "a.txt 已采集并归档到「已完成」");
}

TEST_F(IdleTask, SettingAndFolderChecks) {
    write_bytes(watch_ / "a.txt", "a\n");
    lock_idle_state()->message = "before";
    struct Case {
        std::string config_text;
        std::string message;
    };
    const std::string plain = (root() / "plain").native();
    write_bytes(plain, "x");
    // The first three settings count as off and leave the status alone. The last three are a
    // missing folder, a regular file and a path with an embedded NUL, and each reports the folder
    // as missing.
    const std::vector<Case> cases = {
        {"", "before"},                                                   // no usable file: off
        {idle_config_text(IdleCfg{false, watch_.native()}), "before"},    // off
        {idle_config_text(IdleCfg{true, " \t\u3000"}), "before"},         // blank folder
        {idle_config_text(IdleCfg{true, (root() / "gone").native()}), "待使用关键词目录不存在"},
        {idle_config_text(IdleCfg{true, plain}), "待使用关键词目录不存在"},
        {idle_config_text(IdleCfg{true, watch_.native() + std::string(1, '\0')}), "待使用关键词目录不存在"},
    };
    for (const auto& c : cases) {
        write_bytes(idle_config_path(), c.config_text);
        cycle();
        EXPECT_EQ(message(), c.message) << c.config_text;
        // No setting in the table lets the file be moved or mined.
        EXPECT_TRUE(fs::exists(watch_ / "a.txt"));
    }
    EXPECT_TRUE(app_.calls().empty());
}

TEST_F(IdleTask, WatchFolderIsTrimmedAndDeletedFolderReported) {
    hold(quick_config());
    // Spaces and the ideographic space U+3000 around the folder are trimmed before use.
    write_bytes(idle_config_path(), idle_config_text(IdleCfg{true, " " + watch_.native() + "\u3000"}));
    write_bytes(watch_ / "a.txt", "a\n");
    cycle();
    EXPECT_EQ(message(), "a.txt 已采集并归档到「已完成」");

    fs::remove_all(watch_);
    cycle();
    EXPECT_EQ(message(), "待使用关键词目录不存在");
    fs::create_directory(watch_);
    // A recreated folder is watched again with no change to the setting.
    cycle();
    EXPECT_EQ(message(), "等待目录里的 txt 关键词文件");
}

// A file whose results cannot be saved, or that cannot be moved as it should,
// is mined once at the most and stays while that is so; once mended, the next
// cycle moves it on. Each case starts with a.txt holding "a\n".
TEST_F(IdleTask, FileThatCannotBeSavedOrMovedIsMinedOnceAtTheMost) {
    const fs::path plain = root() / "plain-file";
    // The error is ENOTDIR because in these cases 已完成 is a regular file, so nothing can be created
    // inside it.
    const std::string blocked = "a.txt 已采集（归档失败：" + system_error_text(ENOTDIR) + "，文件仍在目录里）";
    const std::string archived = "a.txt 已采集并归档到「已完成」";
    // This is the status when the file at the path is no longer the one read for the run.
    const std::string not_read = "a.txt 已采集（文件已被替换或移走，未归档）";
    auto block_archive = [this] { write_bytes(watch_ / "已完成", "a file, not a folder"); };
    auto unblock_archive = [this] { fs::remove(watch_ / "已完成"); };
    // During the run of "a": a new a.txt renamed over the one read, or the one read moved away.
    auto during_run = [this](std::function<void()> act) {
        // Acts only during the request for "a", so the later run for a new file is left alone.
        app_.reply = [act](const std::string&, const std::string& keyword) {
            if (keyword == "a") act();
            return SourceResult{};
        };
    };
    auto replace_file = [this] {
        write_bytes(watch_ / "new.part", "b\n");
        fs::rename(watch_ / "new.part", watch_ / "a.txt");
    };
    struct Case {
        std::string name;
        std::function<void()> arrange;
        int cycles;
        Words asked;
        std::string message;
        std::uint64_t processed;
        std::string left;  // a.txt in the watch folder afterwards; "" when gone
        std::function<void()> mend;  // then one cycle more
        Words asked_after;           // every request by then
        std::string message_after;
        std::uint64_t processed_after;
        std::string archived;  // 已完成/a.txt at the end; "" when not there
    };
    // In the first two cases the blocked file is mined once over four cycles. A change mines the
    // whole new content again and counts it, while freeing the archive only moves the file,
    // without a request. A save folder that cannot be made stops the file before any request and
    // leaves it uncounted.
    const std::vector<Case> cases = {
        {"archive blocked, then the file changes", block_archive, 4, {"a"}, blocked, 1, "a\n",
         [this] { write_bytes(watch_ / "a.txt", "a\nb\n"); }, {"a", "a", "b"}, blocked, 2, ""},
        {"archive blocked, then free: moved with no request, counted once", block_archive, 4, {"a"}, blocked, 1,
         "a\n", unblock_archive, {"a"}, archived, 1, "a\n"},
        {"save folder cannot be created: no request, told why",
         [&] {
             write_bytes(plain, "x");
             MineConfig c = quick_config();
             c.save_dir = (plain / "sub").native();
             hold(c);
         },
         4, {}, "a.txt 未采集：" + output_file_failure_text(system_error_text(ENOTDIR)), 0,
         "a\n", [&] { fs::remove(plain); }, {"a"}, archived, 1, "a\n"},
        {"replaced during its run: the new one stays and is mined next", [&] { during_run(replace_file); }, 1, {"a"},
         not_read, 1, "b\n", [] {}, {"a", "b"}, archived, 2, "b\n"},
        {"moved away during its run", [&] { during_run([&] { fs::rename(watch_ / "a.txt", root() / "away.txt"); }); },
         1, {"a"}, not_read, 1, "", [] {}, {"a"}, "等待目录里的 txt 关键词文件", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = next_case();
        auto asked_now = [&] { return asked_since(before); };
        // A missing or non-regular path reads as "".
        auto left = [&](const fs::path& p) { return fs::is_regular_file(p) ? read_bytes(p) : std::string(); };
        write_bytes(watch_ / "a.txt", "a\n");
        c.arrange();

        // Several cycles show no second request while the cause remains.
        for (int i = 0; i < c.cycles; ++i) cycle();
        EXPECT_EQ(asked_now(), c.asked);
        EXPECT_EQ(message(), c.message);
        EXPECT_EQ(idle().processed, c.processed);
        EXPECT_EQ(left(watch_ / "a.txt"), c.left);
        // Nothing is archived before the mend, whatever the case.
        EXPECT_EQ(left(watch_ / "已完成" / "a.txt"), "");

        c.mend();
        cycle();
        EXPECT_EQ(asked_now(), c.asked_after);
        EXPECT_EQ(message(), c.message_after);
        EXPECT_EQ(idle().processed, c.processed_after);
        EXPECT_EQ(left(watch_ / "已完成" / "a.txt"), c.archived);
        // Waits for the run to end, so the next case's reset does not race it.
        ASSERT_TRUE(testing::eventually([] { return !mining_status_snapshot().running; }));
    }
}

// A watch folder left alone: each case drops its files, runs its cycles and
// checks what was asked, what the status says and where every file went.
TEST_F(IdleTask, FilesThatCannotBeFinishedStepAsideAndNoFileIsMinedTwice) {
    using testing::CallFault;
    using testing::FileCall;
    const fs::path save = root() / "save";
    const std::string long_name = std::string(251, 'n') + ".txt";  // NAME_MAX bytes
    const std::string big(8u * 1024u * 1024u + 1u, 'x');
    std::unique_ptr<CallFault> fault;
    FolderClaim other_copy;
    int appended = 0;
    auto saving_into = [this](const fs::path& folder) {
        MineConfig c = quick_config();
        c.write_file = true;
        c.save_dir = folder.native();
        hold(c);
    };
    auto cannot_move = [&](const char* name) {
        // Renames of that one path are set to fail with EPERM while the fault object lives. The
        // name is captured by value and the fault by reference.
        return [&, name] { fault = std::make_unique<CallFault>(FileCall::rename, watch_ / name, EPERM); };
    };
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;  // dropped, in the watch folder
        std::function<void()> arrange;
        std::function<void(const std::string& keyword)> during_run;
        std::function<void()> between;  // after the first cycle
        int cycles;
        Words asked;
        std::string message;
        std::string write_error;  // of mine_status
        Words left;               // the watch folder afterwards, 已完成 aside
        Words archived;
    };
    const std::string no_space = system_error_text(ENOSPC);
    const std::string no_move = system_error_text(EPERM);
    const std::vector<Case> cases = {
        {"the disk fills during the run: the file stays, and the status and mine_status say why",
         {{"a.txt", "a\n"}},
         [&] {
             saving_into(save);
             // The fsync on the save folder fails with ENOSPC, so the results are not saved in
             // full. The file stays, and both the idle status and mine_status carry the reason.
             fault = std::make_unique<CallFault>(FileCall::fsync, save, ENOSPC);
         },
         {}, {}, 2, {"a"}, "a.txt 未保存完整（" + no_space + "），文件仍在目录里", "写入失败：" + no_space,
         {"a.txt"}, {}},
        {"a file that cannot be moved steps aside for the next", {{"a.txt", "a\n"}, {"b.txt", "b\n"}},
         cannot_move("a.txt"), {}, {}, 3, {"a", "b"},
         "a.txt 已采集（归档失败：" + no_move + "，文件仍在目录里）", "", {"a.txt"}, {"b.txt"}},
        {"an unreadable file whose .bad name cannot be taken steps aside", {{"x.txt", big}, {"y.txt", "y\n"}},
         cannot_move("x.txt"), {}, {}, 2, {"y"},
         "y.txt 已采集并归档到「已完成」；x.txt 读取失败：文件过大（>8MB）（改名失败：" + no_move +
             "，文件仍在目录里）",
         "", {"x.txt"}, {"y.txt"}},
        {"a name of NAME_MAX bytes taken in 已完成 is numbered within it", {{long_name, "n\n"}},
         [&] {
             // The archive already holds the NAME_MAX name, so the numbered one is shortened to
             // 249 bytes of stem plus "_1.txt".
             fs::create_directory(watch_ / "已完成");
             write_bytes(watch_ / "已完成" / long_name, "old");
         },
         {}, {}, 2, {"n"}, "等待目录里的 txt 关键词文件", "", {}, {std::string(249, 'n') + "_1.txt", long_name}},
        {"the save folder is the watch folder: one run per dropped file", {{"a.txt", "a\n"}, {"b.txt", "b\n"}},
         [&] {
             // Output files land in the watch folder, and the cycles do not take them as keyword
             // files. Both runs fall in the same second of the fixed clock, so the second file is
             // numbered _1.
             saving_into(watch_);
             app_.reply = [](const std::string&, const std::string& keyword) {
                 // Single-letter keywords answer with one word, which the run then requests too.
                 // That longer word gets nothing back, which ends the run.
                 return keyword.size() == 1 ? testing::words({"w" + keyword}) : SourceResult{};
             };
         },
         {}, {}, 4, {"a", "wa", "b", "wb"}, "等待目录里的 txt 关键词文件", "",
         {"长尾词_20260102_030405.txt", "长尾词_20260102_030405_1.txt"}, {"a.txt", "b.txt"}},
        {"lines appended during the run: mined again", {{"a.txt", "a\n"}}, [] {},
         [&](const std::string& keyword) {
             // appended++ lets only the first request for "a" append, so the second run sees no
             // further change.
             if (keyword == "a" && appended++ == 0) append_to(watch_ / "a.txt", "b\n");
         },
         {}, 2, {"a", "a", "b"}, "a.txt 已采集并归档到「已完成」", "", {}, {"a.txt"}},
        {"an edit in place with its modification time set back is seen", {{"a.txt", "a\n"}}, cannot_move("a.txt"), {},
         [&] {
             // The fault is cleared so the archive can succeed once the edit is noticed.
             fault.reset();
             const auto mtime = fs::last_write_time(watch_ / "a.txt");
             // Rewrites "a\n" as "b\n" in place, keeping the size the same, and then puts the old
             // modification time back.
             std::fstream f(watch_ / "a.txt", std::ios::in | std::ios::out | std::ios::binary);
             f << "b\n";
             f.close();
             fs::last_write_time(watch_ / "a.txt", mtime);
         },
         2, {"a", "b"}, "a.txt 已采集并归档到「已完成」", "", {}, {"a.txt"}},
        {"another copy watches the folder: its files are left to that copy", {{"a.txt", "a\n"}, {"b.txt", "b\n"}},
         [&] {
             // The test holds the claim as if another running copy did.
             other_copy = claim_watch_folder(watch_);
             ASSERT_EQ(other_copy.state, FolderClaim::State::ours);
         },
         {},
         [&] {
             EXPECT_EQ(message(), IDLE_MSG_WATCHED_ELSEWHERE);
             // The other copy archives its file and stops watching.
             ASSERT_EQ(archive_idle_file(watch_, watch_ / "a.txt", *stamp_at(watch_ / "a.txt")).kind,
                       Archived::moved);
             other_copy = FolderClaim{};
         },
         2, {"b"}, "b.txt 已采集并归档到「已完成」", "", {}, {"a.txt", "b.txt"}},
    };
    // A fixed clock names the output files in the case where the save folder is the watch folder.
    app_.clock = LocalTime{2026, 1, 2, 3, 4, 5};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(save);
        const std::size_t before = next_case();
        for (const auto& [name, text] : c.files) write_bytes(watch_ / name, text);
        c.arrange();
        if (c.during_run)
            app_.reply = [&c, reply = app_.reply](const std::string& id, const std::string& keyword) {
                c.during_run(keyword);
                return reply(id, keyword);
            };

        for (int i = 0; i < c.cycles; ++i) {
            cycle();
            // Each run must finish before the next cycle and before between runs.
            ASSERT_TRUE(testing::eventually([] { return !mining_status_snapshot().running; }));
            if (i == 0 && c.between) c.between();
        }
        EXPECT_EQ(asked_since(before), c.asked);
        EXPECT_EQ(message(), c.message);
        // write_error is read from mine_status's reply and counts as "" when the key is absent.
        EXPECT_EQ(mine_status_reply(mining_status_snapshot()).value("write_error", ""), c.write_error);
        Words left = names_in(watch_);
        std::erase(left, "已完成");
        EXPECT_EQ(left, c.left);
        // Takes the archive's names, or none when the folder was never made.
        EXPECT_EQ(fs::exists(watch_ / "已完成") ? names_in(watch_ / "已完成") : Words{}, c.archived);
        // Clears the fault and any claim held for another copy before the next case.
        fault.reset();
        other_copy = FolderClaim{};
    }
}

// A file whose results could not be saved is mined again only after a wait
// that doubles up to an hour, or at once when it changes.
TEST_F(IdleTask, FileNotSavedInFullIsMinedAgainAfterADoublingWait) {
    const fs::path save = root() / "save";
    MineConfig c = quick_config();
    c.write_file = true;
    c.save_dir = save.native();
    hold(c);
    std::chrono::steady_clock::time_point now{};
    // The watcher reads time from now, so the waits are stepped without sleeping.
    seen_ = WatchFolder(0ms, [&now] { return now; });
    write_bytes(watch_ / "a.txt", "a\n");
    auto runs = [this] { return asked().size(); };
    auto step = [&](std::chrono::steady_clock::duration wait) {
        now += wait;
        cycle();
        ASSERT_TRUE(testing::eventually([] { return !mining_status_snapshot().running; }));
    };
    {
        // While full lives, fsync on the save folder is set to fail with ENOSPC.
        testing::CallFault full(testing::FileCall::fsync, save, ENOSPC);
        step({});
        ASSERT_EQ(runs(), 1u);
        std::size_t expected = 1;
        // Waits double from one minute, and after 32 minutes they stop at 60 instead of going to
        // 64.
        for (const auto wait : {1min, 2min, 4min, 8min, 16min, 32min, 60min, 60min}) {
            SCOPED_TRACE(std::to_string(wait.count()) + " min");
            // One second short of the wait, no new request is made.
            step(wait - 1s);
            EXPECT_EQ(runs(), expected);
            EXPECT_EQ(message(), "a.txt 未保存完整（" + system_error_text(ENOSPC) + "），文件仍在目录里");
            step(1s);
            // At the full wait, the single keyword gets one more run.
            EXPECT_EQ(runs(), ++expected);
        }
        // A change is mined at once.
        append_to(watch_ / "a.txt", "b\n");
        step({});
        // The changed file holds a and b, so the immediate run adds two requests.
        EXPECT_EQ(runs(), expected + 2);
        EXPECT_TRUE(fs::exists(watch_ / "a.txt"));
    }
    // Room again: the next due run saves it in full, and it is archived.
    step(1min);
    EXPECT_EQ(message(), "a.txt 已采集并归档到「已完成」");
    EXPECT_EQ(read_bytes(watch_ / "已完成" / "a.txt"), "a\nb\n");
    // The count is 1 first run + 8 retries + 1 run on the change + 1 final run = 11, so every run
    // counts.
    EXPECT_EQ(idle().processed, 11u);
}

// The descriptors open in this process.
std::size_t open_descriptors() {
    std::size_t n = 0;
    // /proc/self/fd also lists the descriptor used to read it. Both counts that are compared
    // include it in the same way.
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// The soft limit of open descriptors set for a test, put back after it.
class DescriptorLimit {
public:
    // The soft limit is clamped to the hard one, and the destructor puts back the limits read
    // here.
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &before_);
        rlimit now = before_;
        now.rlim_cur = std::min(soft, before_.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &now);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit before_{};
};

// Every file stuck for good (a file named "已完成" blocks every archive), far
// more of them than the descriptors left under the usual limit: each is
// mined once, told, and nothing of them stays open. (Each cycle lists the
// whole folder: the descriptors are used up before the files, not by
// thousands of files, so the test stays quick.)
TEST_F(IdleTask, FilesThatCannotBeArchivedHoldNothingOpen) {
    const DescriptorLimit limit(1024);
    constexpr std::size_t LEFT = 64;
    std::vector<UniqueFd> filler;
    // dup(0) is called until it fails, which fills the descriptor table up to the 1024 limit.
    for (int fd; (fd = ::dup(0)) >= 0;) filler.emplace_back(fd);
    ASSERT_GT(filler.size(), LEFT);
    // Then all but 64 are freed, leaving a small known number for the cycles.
    filler.resize(filler.size() - LEFT);

    hold(quick_config());
    write_bytes(watch_ / "已完成", "a file, not a folder");
    // That makes 320 stuck files, five times the free descriptors, so any descriptor kept per
    // stuck file would run out.
    constexpr int FILES = 5 * static_cast<int>(LEFT);
    Words keywords;
    for (int i = 0; i < FILES; ++i) {
        keywords.push_back("k" + std::to_string(1000 + i));
        write_bytes(watch_ / (keywords.back() + ".txt"), keywords.back() + "\n");
    }
    cycle();
    // This baseline is taken after the first cycle has opened whatever the watcher keeps.
    const std::size_t open_after_first = open_descriptors();
    // The cycles past one per file show that no file is mined a second time.
    for (int i = 1; i < FILES + 5; ++i) cycle();
    EXPECT_EQ(asked(), keywords);
    EXPECT_EQ(idle().processed, static_cast<std::uint64_t>(FILES));
    EXPECT_LE(open_descriptors(), open_after_first);
    const std::string stuck = "（归档失败：" + system_error_text(ENOTDIR) + "，文件仍在目录里）";
    // The status names the first three stuck files in list order and counts the other 317.
    EXPECT_EQ(message(), "k1000.txt 已采集" + stuck + "；k1001.txt 已采集" + stuck + "；k1002.txt 已采集" + stuck +
                             "；另有 " + std::to_string(FILES - 3) + " 个文件未完成");

    // The page's run still gets its file and its results.
    ASSERT_TRUE(app_.wait_for_done(app_.spawned, testing::WAIT_LIMIT));
    app_.reply = [](const std::string&, const std::string& keyword) {
        return keyword == "page" ? testing::words({"page word"}) : SourceResult{};
    };
    MineConfig page = quick_config();
    page.keywords = {"page"};
    page.save_dir = (root() / "save").native();
    ASSERT_TRUE(start_mining_run(app_, page).ok());
    ASSERT_TRUE(app_.wait_for_done(app_.spawned, testing::WAIT_LIMIT));
    // One word is found and written, so the stuck files left room for the page run's output file.
    EXPECT_EQ(mining_status_snapshot().count, 1u);
    EXPECT_EQ(mining_status_snapshot().save_error, "");
    EXPECT_EQ(read_bytes(mining_status_snapshot().save_path), "page word\n");
}

TEST_F(IdleTask, WatchFolderMovedAwayDuringItsRunStaysAway) {
    hold(quick_config());
    write_bytes(watch_ / "a.txt", "a\n");
    const fs::path away = root() / "away";
    app_.reply = [&](const std::string&, const std::string&) {
        fs::rename(watch_, away);
        return SourceResult{};
    };
    cycle();
    // The folder moved during the run is neither brought back nor recreated at the old path.
    EXPECT_FALSE(fs::exists(watch_));
    EXPECT_EQ(names_in(away), Words{"a.txt"});
    EXPECT_EQ(message(), "a.txt 已采集（文件已被替换或移走，未归档）");

    cycle();
    EXPECT_FALSE(fs::exists(watch_));
    EXPECT_EQ(message(), "待使用关键词目录不存在");
    // Once the path names no folder, the claim is released.
    EXPECT_FALSE(seen_.holds_claim());
}

// A run that got no answer at all mined nothing: its file stays, told why,
// and is mined again after the wait. Any answer, or the user's stop, ends it.
TEST_F(IdleTask, RunThatNoSourceAnsweredLeavesItsFileForALaterTry) {
    std::chrono::steady_clock::time_point now{};
    const std::string down = "网络不可达";
    struct Case {
        std::string name;
        Words sources;
        std::function<SourceResult(const std::string& id)> reply;
        bool stays;
    };
    auto failing = [down](const std::string&) { return SourceResult(Failure{down}); };
    const std::vector<Case> cases = {
        {"every request fails", {"baidu_pc", "bing_sug"}, failing, true},
        {"one source answers, with no word", {"baidu_pc", "bing_sug"},
         [down](const std::string& id) { return id == "bing_sug" ? SourceResult{} : SourceResult(Failure{down}); },
         false},
        {"stopped by the user", {"baidu_pc"},
         [down](const std::string&) {
             // A stop set by the user during the run also ends it as done.
             stop_flag().store(true);
             return SourceResult(Failure{down});
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = next_case();
        seen_ = WatchFolder(0ms, [&now] { return now; });
        MineConfig config = quick_config();
        config.sources = c.sources;
        hold(config);
        app_.reply = [&c](const std::string& id, const std::string&) { return c.reply(id); };
        write_bytes(watch_ / "a.txt", "a\n");
        cycle();
        ASSERT_TRUE(testing::eventually([] { return !mining_status_snapshot().running; }));
        EXPECT_EQ(asked_since(before), Words{"a"});
        // The attempt that got no answer is counted too.
        EXPECT_EQ(idle().processed, 1u);
        if (!c.stays) {
            EXPECT_EQ(message(), "a.txt 已采集并归档到「已完成」");
            EXPECT_TRUE(fs::exists(watch_ / "已完成" / "a.txt"));
            continue;
        }
        EXPECT_EQ(message(), "a.txt 未采集到结果（请求全部失败：" + down + "），文件仍在目录里");
        EXPECT_EQ(names_in(watch_), Words{"a.txt"});

        // One second before IDLE_RETRY_FIRST has passed, there is no retry.
        now += IDLE_RETRY_FIRST - 1s;
        cycle();
        EXPECT_EQ(asked_since(before), Words{"a"});
        // The network is back once the wait is over.
        app_.reply = [](const std::string&, const std::string&) { return SourceResult{}; };
        now += 1s;
        cycle();
        EXPECT_EQ(asked_since(before), (Words{"a", "a"}));
        EXPECT_EQ(message(), "a.txt 已采集并归档到「已完成」");
        EXPECT_EQ(idle().processed, 2u);
    }
}

TEST_F(IdleTask, FileWithoutKeywordsWhoseArchiveFailedIsStillToldSkipped) {
    write_bytes(watch_ / "已完成", "a file, not a folder");
    write_bytes(watch_ / "n.txt", "\n");
    cycle();
    // On the first cycle the skip is told plainly.
    EXPECT_EQ(message(), "n.txt 里没有关键词，已跳过");
    cycle();
    // From the next cycle on, the failed archive is added to the message, with no request either
    // time.
    EXPECT_EQ(message(), "n.txt 里没有关键词，已跳过（归档失败：" + system_error_text(ENOTDIR) + "，文件仍在目录里）");
    fs::remove(watch_ / "已完成");
    cycle();
    EXPECT_EQ(message(), "n.txt 里没有关键词，已跳过");
    EXPECT_EQ(names_in(watch_ / "已完成"), Words{"n.txt"});
    // The file is counted once, though it was looked at over three cycles.
    EXPECT_EQ(idle().processed, 1u);
    EXPECT_TRUE(app_.calls().empty());
}

// Out of descriptors, the setting file cannot be opened: that says nothing
// of the setting, which stays as last read, and the status tells why.
TEST_F(IdleTask, SettingThatTheSystemCannotReadNowIsKept) {
    cycle();
    ASSERT_TRUE(seen_.holds_claim());
    {
        // Allows 16 descriptors beyond the current count, then fills them, so opening the setting
        // file fails with EMFILE.
        const DescriptorLimit limit(open_descriptors() + 16);
        std::vector<UniqueFd> filler;
        for (int fd; (fd = ::dup(0)) >= 0;) filler.emplace_back(fd);
        cycle();
    }
    EXPECT_EQ(message(), "读取挂机配置失败（" + system_error_text(EMFILE) + "），沿用上次的设置");
    // The last setting stays in force, so the claim is kept.
    EXPECT_TRUE(seen_.holds_claim());

    hold(quick_config());
    write_bytes(watch_ / "a.txt", "a\n");
    cycle();
    EXPECT_EQ(message(), "a.txt 已采集并归档到「已完成」");

    // Turned off, the folder is let go: another copy may take it.
    write_bytes(idle_config_path(), idle_config_text(IdleCfg{false, watch_.native()}));
    cycle();
    EXPECT_FALSE(seen_.holds_claim());
    EXPECT_EQ(claim_watch_folder(watch_).state, FolderClaim::State::ours);
}

TEST_F(IdleTask, NameThatIsNoUTF8) {
    hold(quick_config());
    write_bytes(watch_ / "\xFF.txt", "词\n");
    cycle();
    // The status shows U+FFFD in place of the invalid byte.
    EXPECT_EQ(message(), "\uFFFD.txt 已采集并归档到「已完成」");
    EXPECT_EQ(idle().last_file, "\uFFFD.txt");
    EXPECT_EQ(read_bytes(watch_ / "已完成" / "\xFF.txt"), "词\n");  // the name keeps its bytes
    // Serializing the status must not throw on such a name.
    EXPECT_NO_THROW(to_compact(idle_status()));
}

TEST_F(IdleTask, HundredsOfEmptyFilesAreEachTakenOnce) {
    for (int i = 0; i < 200; ++i) write_bytes(watch_ / ("f" + std::to_string(100 + i) + ".txt"), "");
    // One file is taken per cycle, so 200 cycles clear 200 files.
    for (int i = 0; i < 200; ++i) cycle();
    EXPECT_EQ(idle().processed, 200u);
    // f299.txt is the last of the names in byte order.
    EXPECT_EQ(idle().last_file, "f299.txt");
    EXPECT_EQ(names_in(watch_), Words{"已完成"});
    EXPECT_EQ(names_in(watch_ / "已完成").size(), 200u);
    cycle();
    EXPECT_EQ(message(), "等待目录里的 txt 关键词文件");
}

TEST_F(IdleTask, RunConfigurationFallbacks) {
    // The duplicate keyword passes through unchanged.
    const Words kw = {"x", "x", "y"};
    // Nothing held, no file: the defaults, with the nine default sources.
    MineConfig expected;
    expected.keywords = kw;
    expected.sources = NINE_DEFAULT_SOURCES;
    EXPECT_EQ(idle_run_config(kw), expected);

    // Nothing held: "采集配置.json" as written by a start.
    write_bytes(mine_config_path(), R"({"sources": ["sm_sug"], "delay_ms": 0, "max_count": 7, "save_dir": "/o"})"
                                    "\n\n");
    MineConfig from_file = idle_run_config(kw);
    EXPECT_EQ(from_file.sources, Words{"sm_sug"});
    EXPECT_EQ(from_file.delay_ms, 0u);
    EXPECT_EQ(from_file.max_count, 7u);
    EXPECT_EQ(from_file.save_dir, "/o");
    EXPECT_EQ(from_file.keywords, kw);

    // A file the reader refuses: the defaults again.
    for (const char* bad : {R"({"delay_ms": 1, "delay_ms": 2})", "{} {}", "\xEF\xBB\xBF{}", ""}) {
        write_bytes(mine_config_path(), bad);
        EXPECT_EQ(idle_run_config(kw), expected) << bad;
    }

    // A held configuration wins over the file; empty sources become the nine.
    MineConfig h = quick_config();
    h.sources.clear();
    // banned and the other held fields pass through, and only the keywords and empty sources are
    // replaced.
    h.banned = {"b"};
    hold(h);
    MineConfig from_held = idle_run_config(kw);
    h.keywords = kw;
    h.sources = NINE_DEFAULT_SOURCES;
    EXPECT_EQ(from_held, h);

    h.sources = {"bing_sug", "baidu_pc"};
    hold(h);
    // Held non-empty sources keep their order.
    EXPECT_EQ(idle_run_config(kw).sources, (Words{"bing_sug", "baidu_pc"}));
}

TEST_F(IdleTask, RunWithTheDefaultsWritesNoOutputFile) {
    write_bytes(watch_ / "a.txt", "a\n");
    cycle();
    EXPECT_EQ(held().sources, NINE_DEFAULT_SOURCES);
    // There is no save path, since a run with the defaults writes no output file.
    EXPECT_EQ(mining_status_snapshot().save_path, "");
    EXPECT_EQ(message(), "a.txt 已采集并归档到「已完成」");
    // The run's configuration is now "采集配置.json".
    EXPECT_EQ(load_mine_config_file().value(), held());
}

// Files are settled only by what the tests do to them: a pause far longer than
// any test, and modification times set explicitly where age matters.
class IdleSettling : public IdleTask {
protected:
    void SetUp() override {
        IdleTask::SetUp();
        // With a one-hour pause, a file counts as settled once two looks see it unchanged, or when
        // its modification time is older than the pause.
        seen_ = WatchFolder(1h);
        hold(quick_config());
    }
    static void date(const fs::path& p, fs::file_time_type::duration from_now) {
        // Sets the modification time relative to now, and a negative value ages the file.
        fs::last_write_time(p, fs::file_time_type::clock::now() + from_now);
    }
    static void append(const fs::path& p, std::string_view bytes) { append_to(p, bytes); }
};

TEST_F(IdleSettling, FileChangedBetweenLooksIsMinedWholeOnceItStaysTheSame) {
    using Change = std::function<void(const fs::path&)>;
    struct Case {
        std::string name;
        std::string first;
        std::vector<Change> changes;  // one after each look
        Words mined;
        std::string archived;
    };
    const std::vector<Case> cases = {
        {"pieces.txt", "k1\n",
         {[](const fs::path& p) { append(p, "k2\n"); }, [](const fs::path& p) { append(p, "k3\nk4\n"); }},
         {"k1", "k2", "k3", "k4"}, "k1\nk2\nk3\nk4\n"},
        // An empty file is not skipped as keyword-free while it is still growing.
        {"empty.txt", "", {[](const fs::path& p) { append(p, "e1\ne2\n"); }}, {"e1", "e2"}, "e1\ne2\n"},
        // Same size, other time: a rewrite in place.
        {"rewrite.txt", "r1\n",
         {[](const fs::path& p) {
             write_bytes(p, "r2\n");
             // The new text is the same size as "r1\n", and dating it back changes the time so the
             // rewrite is seen.
             date(p, -10min);
         }},
         {"r2"}, "r2\n"},
        {"shrunk.txt", "s1\ns2\n", {[](const fs::path& p) { write_bytes(p, "s3\n"); }}, {"s3"}, "s3\n"},
    };
    std::size_t processed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = watch_ / c.name;
        const Words before = asked();
        write_bytes(file, c.first);
        // A look that must take nothing and leave the file where it is.
        auto passed_over = [&] {
            cycle();
            EXPECT_EQ(message(), "等待目录里的 txt 关键词文件");
            EXPECT_EQ(idle().processed, processed);
            EXPECT_EQ(asked(), before);
            EXPECT_TRUE(fs::exists(file));
        };
        for (const auto& change : c.changes) {
            passed_over();
            // A change after each look makes the next look see a difference.
            change(file);
        }
        passed_over();  // sees the last change

        // Unchanged since the last look, the file is mined whole in one run and archived.
        cycle();
        ++processed;
        Words mined = before;
        mined.insert(mined.end(), c.mined.begin(), c.mined.end());
        EXPECT_EQ(asked(), mined);
        EXPECT_EQ(message(), c.name + " 已采集并归档到「已完成」");
        EXPECT_EQ(read_bytes(watch_ / "已完成" / c.name), c.archived);

        cycle();
        EXPECT_EQ(asked(), mined);  // once
        EXPECT_EQ(idle().processed, processed);
    }
}

TEST_F(IdleSettling, FileStillBeingWrittenLetsTheNextOneGoFirst) {
    write_bytes(watch_ / "a.txt", "a1\n");
    write_bytes(watch_ / "b.txt", "b1\n");
    date(watch_ / "b.txt", -2h);  // untouched for longer than a pause: taken at the first look

    cycle();
    EXPECT_EQ(asked(), Words{"b1"});
    EXPECT_EQ(message(), "b.txt 已采集并归档到「已完成」");
    EXPECT_TRUE(fs::exists(watch_ / "a.txt"));

    append(watch_ / "a.txt", "a2\n");
    // a.txt changed since the first look, so it waits another cycle.
    cycle();
    EXPECT_EQ(message(), "等待目录里的 txt 关键词文件");
    EXPECT_EQ(asked(), Words{"b1"});

    // Unchanged across two looks, a.txt is taken now with all its lines.
    cycle();
    EXPECT_EQ(asked(), (Words{"b1", "a1", "a2"}));
    EXPECT_EQ(names_in(watch_ / "已完成"), (Words{"a.txt", "b.txt"}));
    EXPECT_EQ(idle().processed, 2u);
}

TEST_F(IdleSettling, CycleThatEndsEarlyKeepsWhatWasSeen) {
    write_bytes(watch_ / "a.txt", "a\n");
    cycle();
    EXPECT_TRUE(app_.calls().empty());
    // The mode is off for a while; the file does not change meanwhile.
    write_bytes(idle_config_path(), idle_config_text(IdleCfg{false, watch_.native()}));
    // While the mode is off, the cycle ends before looking.
    cycle();
    write_bytes(idle_config_path(), idle_config_text(IdleCfg{true, watch_.native()}));
    // The look made before the mode went off still counts, so the unchanged file is taken on the
    // first cycle back.
    cycle();
    EXPECT_EQ(asked(), Words{"a"});
}

// The whole task on its own thread, with short pauses, while the page asks for the status.
class IdleTaskConcurrent : public IdleTask {};

TEST_F(IdleTaskConcurrent, MinesDroppedFilesInTurn) {
    hold(quick_config());
    write_bytes(watch_ / "b.txt", "b\n");
    write_bytes(watch_ / "a.txt", "a\n");
    // Short pauses keep the test quick, and the task returns once a stop is requested.
    std::jthread task([this](std::stop_token stop) { idle_watch_task(app_, 5ms, 2ms, stop); });
    ASSERT_TRUE(testing::eventually([] {
        (void)idle_status();  // the page polls meanwhile
        // Polled under the lock while the task thread writes the state.
        return lock_idle_state()->processed == 2;
    }));
    task.request_stop();
    task.join();
    // a comes before b in byte order, though b was written first.
    EXPECT_EQ(asked(), (Words{"a", "b"}));
    EXPECT_EQ(idle().last_file, "b.txt");
    EXPECT_EQ(names_in(watch_ / "已完成"), (Words{"a.txt", "b.txt"}));
}

// A cycle that throws is told in the status, and the cycles after it go on.
TEST_F(IdleTaskConcurrent, CycleThatThrowsIsToldAndTheTaskGoesOn) {
    class BrokenClockApp : public CountingApp {
    public:
        // Read on the task's thread and set from the test's thread.
        std::atomic<bool> broken{true};
        LocalTime local_time() override {
            if (broken) throw std::runtime_error("clock broke");
            return CountingApp::local_time();
        }
    } app;
    hold(quick_config());
    write_bytes(watch_ / "a.txt", "a\n");
    std::jthread task([&app](std::stop_token stop) { idle_watch_task(app, 20ms, 2ms, stop); });
    // Every cycle throws until the clock is mended, so the text comes back after each "开始采集".
    EXPECT_TRUE(testing::eventually([] { return message() == "监视目录出错（clock broke），下一轮继续"; }));
    // A failing cycle leaves the file where it is.
    EXPECT_TRUE(fs::exists(watch_ / "a.txt"));
    app.broken = false;
    ASSERT_TRUE(testing::eventually([] { return lock_idle_state()->processed == 1; }));
    task.request_stop();
    task.join();
    EXPECT_EQ(names_in(watch_ / "已完成"), Words{"a.txt"});
    EXPECT_TRUE(app.wait_for_done(app.spawned, testing::WAIT_LIMIT));
}

TEST_F(IdleTaskConcurrent, TaskRemembersWhatItSawFromOneCycleToTheNext) {
    hold(quick_config());
    write_bytes(watch_ / "a.txt", "a\n");
    // Dated ahead, the file is never old enough: only an unchanged second look takes it.
    fs::last_write_time(watch_ / "a.txt", fs::file_time_type::clock::now() + 24h);
    std::jthread task([this](std::stop_token stop) { idle_watch_task(app_, 5ms, 2ms, stop); });
    // The file can only have been taken because the task's WatchFolder kept the first look.
    ASSERT_TRUE(testing::eventually([] { return lock_idle_state()->processed == 1; }));
    task.request_stop();
    task.join();
    EXPECT_EQ(asked(), Words{"a"});
    // Not the message: the next cycle may already have replaced it with the waiting text.
    EXPECT_EQ(idle().last_file, "a.txt");
    EXPECT_EQ(names_in(watch_ / "已完成"), Words{"a.txt"});
}

TEST_F(IdleTaskConcurrent, SwitchingOffDuringARunStillArchivesItsFile) {
    hold(quick_config());
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // Every request waits for the gate, so the run is still in progress when the mode is switched
    // off.
    app_.reply = [gate](const std::string&, const std::string&) {
        gate.wait();
        return SourceResult{};
    };
    write_bytes(watch_ / "a.txt", "a\n");
    std::jthread task([this](std::stop_token stop) { idle_watch_task(app_, 5ms, 2ms, stop); });
    // Declared after the task: a failed check opens the gate before the join.
    struct OpenOnExit {
        std::promise<void>& p;
        bool open = false;
        void now() {
            // set_value may be called only once, and open stops the destructor from calling it
            // again.
            if (!open) p.set_value();
            open = true;
        }
        ~OpenOnExit() { now(); }
    } opener{release};
    ASSERT_TRUE(testing::eventually([&] { return !app_.calls().empty(); }));

    // Turns the mode off while the run is still waiting on the gate.
    ASSERT_TRUE(idle_set(false, watch_.native()).ok());
    EXPECT_EQ(message(), "已关闭");
    opener.now();
    // The run then finishes and is counted and archived, even though the mode is off.
    ASSERT_TRUE(testing::eventually([] { return lock_idle_state()->processed == 1; }));
    EXPECT_EQ(message(), "a.txt 已采集并归档到「已完成」");
    EXPECT_TRUE(fs::exists(watch_ / "已完成" / "a.txt"));

    task.request_stop();
    task.join();

    // Later cycles do nothing while the mode is off.
    write_bytes(watch_ / "b.txt", "b\n");
    cycle();
    cycle();
    EXPECT_TRUE(fs::exists(watch_ / "b.txt"));
    EXPECT_EQ(message(), "a.txt 已采集并归档到「已完成」");
    EXPECT_EQ(asked(), Words{"a"});
}

}  // namespace
}  // namespace lanxi
