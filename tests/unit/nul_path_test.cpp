// A text that becomes a path and holds U+0000: the system would see only the
// part before the NUL. Every command refuses such a path through its own
// failure reply, and no other file is created, emptied or replaced.
#include "commands/info_commands.hpp"
#include "commands/pick_commands.hpp"
#include "idle/idle_config.hpp"
#include "idle/idle_status.hpp"
#include "idle_test_support.hpp"
#include "mining/mining_run.hpp"
#include "mining/results.hpp"
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lanxi {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_bytes;
using testing::write_bytes;

// The bytes of the existing file that half of the texts name; expect_untouched compares against
// them after each command, so an emptied or replaced file shows up as a mismatch.
const std::string VICTIM_BYTES = "kept\nbytes\n";

// Both pickers return the stored text whatever the prompt or filters, so a command that asks the
// user for a file or folder receives the NUL-carrying text as the choice.
class OneAnswerDialogs : public Dialogs {
public:
    std::string answer;
    std::optional<std::string> choose_folder(const std::string&) override { return answer; }
    std::optional<std::string> choose_file(const std::string&, const std::vector<FileFilter>&) override {
        return answer;
    }
};

class NulPath : public testing::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        write_bytes(victim(), VICTIM_BYTES);
        // Taken after the victim is written, so the snapshot includes it and any entry added or
        // removed later breaks the comparison.
        before_ = names_in(root());
    }

    fs::path victim() const { return root() / "victim.txt"; }

    // The texts a command is given: NUL at the start, in the middle and at
    // the end, naming the existing file or a folder that does not exist.
    std::vector<std::string> texts() const {
        const std::string file = victim().native();
        // A name that does not exist, so the part before a NUL would be a fresh folder and a write
        // there would show up as a new entry.
        const std::string fresh = (root() / "fresh").native();
        std::vector<std::string> out;
        for (const std::string& p : {file, fresh}) {
            out.push_back(std::string(1, '\0') + p);
            // The length argument is needed because the pointer-only constructor stops at the
            // first NUL; each of the two paths yields four texts, eight in all.
            out.push_back(p + std::string("\0tail", 5));
            out.push_back(p + std::string("\0/sub", 5));
            out.push_back(p + std::string(1, '\0'));
        }
        return out;
    }

    // Nothing beside the victim appeared or went, and it keeps its bytes.
    void expect_untouched(const std::string& text) {
        // PrintToString escapes the NUL, so a failure names which of the eight texts caused it.
        EXPECT_EQ(read_bytes(victim()), VICTIM_BYTES) << ::testing::PrintToString(text);
        EXPECT_EQ(names_in(root()), before_) << ::testing::PrintToString(text);
    }

private:
    std::vector<std::string> before_;
};

TEST_F(NulPath, RunGoesOnWithoutAnOutputFile) {
    for (const std::string& text : texts()) {
        testing::FakeApp app;
        app.reply = [](const std::string&, const std::string&) { return testing::words({"w1", "w2"}); };
        MineConfig c = testing::quick_config({"k"}, {"baidu_pc"});
        c.write_file = true;
        c.save_dir = text;
        // The bad save_dir must not stop the run from starting or finishing.
        ASSERT_TRUE(start_mining_run(app, c).ok());
        ASSERT_TRUE(app.wait_for_done());
        // The run reports no output file at all, both in the status and in the done event, rather
        // than the part before the NUL.
        EXPECT_EQ(mining_status_snapshot().save_path, "");
        EXPECT_EQ(Json::parse(app.events_named("mine://done").at(0).payload).at("save_path"), "");
        EXPECT_EQ(mining_status_snapshot().count, 2u);  // the run itself went on
        expect_untouched(text);
    }
}

TEST_F(NulPath, ExportAnswersWithTheSystemsRefusal) {
    {
        // The braces release the lock before the exports run.
        auto state = lock_mine_state();
        state->results.accept("w1");
    }
    for (const std::string& text : texts()) {
        for (bool csv : {false, true}) {
            const auto out = export_results(text, csv);
            ASSERT_FALSE(out.ok());
            // Both formats and all eight texts give the same refusal, ending in the system's text
            // for EINVAL.
            EXPECT_EQ(out.error(), "写入失败：Invalid argument");
            expect_untouched(text);
        }
    }
}

TEST_F(NulPath, OpenPathOpensNothing) {
    testing::NoDialogs dialogs;
    for (const std::string& text : texts()) {
        testing::RecordingOpener opener;
        // The reply echoes the exact text with ok false, and the opener must have received no
        // path.
        EXPECT_EQ(testing::run_command(cmd_open_path, Json{{"path", text}}, dialogs, opener),
                  to_compact(Json{{"ok", false}, {"path", text}}));
        EXPECT_TRUE(opener.paths.empty());
    }
}

TEST_F(NulPath, PickedKeywordFileIsNotRead) {
    testing::NoOpener opener;
    for (const std::string& text : texts()) {
        OneAnswerDialogs dialogs;
        dialogs.answer = text;
        // An empty object serves as the command's arguments; the path comes only from the dialog.
        const Json reply = Json::parse(testing::run_command(cmd_pick_keyword_file, Json::object(), dialogs, opener));
        EXPECT_EQ(reply.at("ok"), false);
        EXPECT_EQ(reply.at("msg"), "读取失败：Invalid argument");
        EXPECT_EQ(reply.at("keywords"), Json::array());
        EXPECT_EQ(reply.at("path"), text);
        expect_untouched(text);
    }
}

TEST_F(NulPath, WatchFolderWithANulCountsNoWaitingFile) {
    // One waiting file, so the plain folder counts 1 and a fallback to the part before the NUL
    // would count it too.
    write_bytes(watch_ / "k.txt", "a\n");
    struct Case {
        std::string dir;
        std::uint64_t pending;
    };
    // A NUL at the end or before a sub-path must count 0.
    const std::vector<Case> cases = {
        {watch_.native(), 1},
        {watch_.native() + std::string(1, '\0'), 0},
        {watch_.native() + std::string("\0/x", 3), 0},
    };
    for (const auto& c : cases) {
        // The config is rewritten before each status read, so each case sees only its own folder.
        write_bytes(idle_config_path(), idle_config_text(IdleCfg{true, c.dir}));
        EXPECT_EQ(idle_status_record().pending, c.pending) << ::testing::PrintToString(c.dir);
    }
    // Enabling with such a folder is refused as a missing folder.
    EXPECT_EQ(idle_set(true, watch_.native() + std::string(1, '\0')).error(), "待使用关键词目录不存在");
}

}  // namespace
}  // namespace lanxi
