/*
 * Runs the folder and keyword-file picker commands through testing::run_command against
 * FakeDialogs, which records every dialog title and filter list and hands back a preset answer.
 * The folder tests check which title reaches the dialog, which answers count as a choice and the
 * shape of the reply. The keyword-file tests add the two file filters, reading the chosen file
 * into keywords, a read failure, and a path whose bytes are no UTF-8.
 */
#include "commands/pick_commands.hpp"

#include "idle_test_support.hpp"
#include "platform/desktop.hpp"
#include "text/json.hpp"

#include <gtest/gtest.h>

namespace lanxi {
namespace {

using testing::write_bytes;
namespace fs = std::filesystem;

// Each call records its title, the file call also keeps the last filter list, and both return
// `answer` unchanged, so nullopt plays a cancelled dialog.
class FakeDialogs : public Dialogs {
public:
    std::optional<std::string> answer;
    std::vector<std::string> titles;
    std::vector<FileFilter> filters;

    std::optional<std::string> choose_folder(const std::string& title) override {
        titles.push_back(title);
        return answer;
    }
    std::optional<std::string> choose_file(const std::string& title, const std::vector<FileFilter>& f) override {
        titles.push_back(title);
        filters = f;
        return answer;
    }
};

std::string call_command(InPlaceBody body, Json args, FakeDialogs& dialogs) {
    return testing::run_command(body, std::move(args), dialogs);
}

TEST(PickFolder, TitleAndReplies) {
    struct Case {
        Json args;
        std::optional<std::string> chosen;
        std::string title;
        std::string reply;
    };
    // A null title falls back to the default just as an absent one does, while an empty string is
    // kept. An answer of only spaces, a tab and U+3000, or an empty answer, counts as no choice. A
    // non-blank path keeps its own spaces, and a byte that is not UTF-8 (0xFF) comes back as
    // U+FFFD.
    const std::vector<Case> cases = {
        {Json::object(), std::nullopt, "选择保存目录", R"({"ok":false,"path":""})"},
        {Json{{"title", nullptr}}, "/home/u/kw", "选择保存目录", R"({"ok":true,"path":"/home/u/kw"})"},
        {Json{{"title", ""}}, "/x", "", R"({"ok":true,"path":"/x"})"},
        {Json{{"title", "选择待使用关键词目录"}}, " /a b ", "选择待使用关键词目录", R"({"ok":true,"path":" /a b "})"},
        {Json::object(), " \t\u3000", "选择保存目录", R"({"ok":false,"path":""})"},
        {Json::object(), "", "选择保存目录", R"({"ok":false,"path":""})"},
        {Json::object(), "/tmp/\xFF", "选择保存目录", "{\"ok\":true,\"path\":\"/tmp/\uFFFD\"}"},
    };
    for (const auto& c : cases) {
        FakeDialogs dialogs;
        dialogs.answer = c.chosen;
        EXPECT_EQ(call_command(cmd_pick_folder, c.args, dialogs), c.reply) << c.args;
        // Exactly one dialog per call, even when its answer is then refused.
        ASSERT_EQ(dialogs.titles.size(), 1u);
        EXPECT_EQ(dialogs.titles[0], c.title);
    }
}

TEST(PickFolder, TitleOfAnotherTypeIsRefusedBeforeAnyDialog) {
    FakeDialogs dialogs;
    std::string reply = call_command(cmd_pick_folder, Json{{"title", 5}}, dialogs);
    // rfind with position 0 returns 0 only when the reply starts with the prefix.
    EXPECT_EQ(reply.rfind("rejected: ", 0), 0u);
    EXPECT_TRUE(dialogs.titles.empty());
}

class PickKeywordFile : public testing::TempFolderTest {};

TEST_F(PickKeywordFile, DialogAndReplyShapes) {
    const fs::path good = root() / "种子.txt";
    // CRLF, surrounding spaces and an empty line, which must come back as just "a" and "b": lines
    // are trimmed and blank ones dropped.
    write_bytes(good, "a\r\n b \n\n");
    const fs::path empty = root() / "empty.txt";
    write_bytes(empty, "");
    const fs::path missing = root() / "missing.txt";

    FakeDialogs cancelled;
    EXPECT_EQ(call_command(cmd_pick_keyword_file, Json::object(), cancelled),
              R"({"keywords":[],"name":"","ok":false,"path":""})");
    EXPECT_EQ(cancelled.titles, std::vector<std::string>{"选择关键词文件（一行一个）"});
    ASSERT_EQ(cancelled.filters.size(), 2u);
    EXPECT_EQ(cancelled.filters[0].caption, "文本文件 (*.txt)");
    EXPECT_EQ(cancelled.filters[0].pattern, "*.txt");
    EXPECT_EQ(cancelled.filters[1].caption, "所有文件 (*.*)");
    EXPECT_EQ(cancelled.filters[1].pattern, "*.*");

    FakeDialogs blank;
    blank.answer = "  ";
    EXPECT_EQ(call_command(cmd_pick_keyword_file, Json::object(), blank),
              R"({"keywords":[],"name":"","ok":false,"path":""})");

    FakeDialogs chosen;
    chosen.answer = good.native();
    EXPECT_EQ(call_command(cmd_pick_keyword_file, Json::object(), chosen),
              R"({"keywords":["a","b"],"name":"种子.txt","ok":true,"path":")" + good.native() + "\"}");

    FakeDialogs none_inside;
    none_inside.answer = empty.native();
    EXPECT_EQ(call_command(cmd_pick_keyword_file, Json::object(), none_inside),
              R"({"keywords":[],"name":"empty.txt","ok":true,"path":")" + empty.native() + "\"}");

    // On a read failure the path is still echoed but the name stays empty, and the message is
    // copied out of the reply so the whole compact text, keys sorted, can be compared.
    FakeDialogs unreadable;
    unreadable.answer = missing.native();
    const std::string reply = call_command(cmd_pick_keyword_file, Json::object(), unreadable);
    const std::string msg = Json::parse(reply).value("msg", "");
    EXPECT_EQ(msg.rfind("读取失败：", 0), 0u) << msg;
    EXPECT_EQ(reply, R"({"keywords":[],"msg":")" + msg + R"(","name":"","ok":false,"path":")" + missing.native() +
                         "\"}");
}

TEST_F(PickKeywordFile, PathThatIsNoUTF8IsOpenedByItsBytes) {
    const fs::path odd = root() / "\xFE\xFF.txt";
    write_bytes(odd, "词\n");
    FakeDialogs dialogs;
    dialogs.answer = odd.native();
    Json reply = Json::parse(call_command(cmd_pick_keyword_file, Json::object(), dialogs));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["keywords"], Json::array({"词"}));
    // Each bad byte shows as U+FFFD in the name and path, yet the keyword was read, so the file
    // itself was opened by its raw bytes.
    EXPECT_EQ(reply["name"], "\uFFFD\uFFFD.txt");
    EXPECT_EQ(reply["path"], (root() / "\uFFFD\uFFFD.txt").native());
}

}  // namespace
}  // namespace lanxi
