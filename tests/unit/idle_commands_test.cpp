/*
 * Tests the idle-mode commands through the command layer: idle_set stores the enabled flag and the
 * trimmed folder in the idle config and replies with the status, while idle_status reads the
 * config and counts the waiting files at each call. Each test runs in a TempFolderTest with watch_
 * as the folder to watch, and run_task_command runs a command body and gives back its reply as
 * compact JSON or as rejected text. The last test goes through run_invoke_command with an OpenGate
 * on watch_, so a listing can be held hanging while other commands are answered.
 */
#include "commands/idle_commands.hpp"

#include "commands/dispatch.hpp"
#include "failing_calls.hpp"
#include "idle/idle_config.hpp"
#include "idle/idle_state.hpp"
#include "idle/idle_status.hpp"
#include "idle_test_support.hpp"
#include "platform/desktop.hpp"
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace lanxi {
namespace {

using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;

class IdleCommands : public testing::TempFolderTest {
protected:
    // Runs a command body under the name idle_cmd, which the missing-argument text names as well.
    std::string call(TaskBody body, Json args) { return testing::run_task_command(body, std::move(args), "idle_cmd"); }
    std::string set(bool enabled, const std::string& dir) {
        return call(cmd_idle_set, Json{{"enabled", enabled}, {"dir", dir}});
    }
    // JSON-quotes a string as the replies do, so the expected texts hold paths escaped the same
    // way.
    static std::string quoted(const std::string& s) { return to_compact(Json(s)); }

};

TEST_F(IdleCommands, EnableTrimsTheFolderAndCountsWaitingFiles) {
    // Only a.txt, b.TXT and c.txt count, giving pending 3: the case of the extension is ignored,
    // and the .bak file and the name starting with ~ are skipped.
    for (const char* name : {"a.txt", "b.TXT", "c.txt", "skip.bak", "~d.txt"}) write_bytes(watch_ / name, "k");
    {
        // Values set in the shared state show unchanged in the reply's status; only the message is
        // replaced.
        auto idle = lock_idle_state();
        idle->last_file = "x.txt";
        idle->last_time = "2024-03-05 07:08:09";
        idle->processed = 4;
    }
    const std::string w = watch_.native();
    // Leading blanks and a trailing ideographic space, U+3000, are trimmed from the folder; the
    // reply's keys come out sorted.
    EXPECT_EQ(set(true, " \t" + w + "\u3000"),
              "{\"dir\":" + quoted(w) + ",\"enabled\":true,\"status\":{\"dir\":" + quoted(w) +
                  ",\"enabled\":true,\"last_file\":\"x.txt\",\"last_time\":\"2024-03-05 07:08:09\","
                  "\"message\":\"已启用，等待目录里的 txt 关键词文件\",\"pending\":3,\"processed\":4}}");
    // The config is written with a two-space indent, enabled before dir, with the trimmed folder.
    EXPECT_EQ(read_bytes(idle_config_path()), "{\n  \"enabled\": true,\n  \"dir\": " + quoted(w) + "\n}");
}

TEST_F(IdleCommands, RefusalsChangeNothing) {
    write_bytes(root() / "plain", "x");
    lock_idle_state()->message = "before";
    // Blank folders, a regular file, a missing path and a path with a NUL.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" \t\u3000", "rejected: 请先选择「待使用关键词目录」"},
        {"", "rejected: 请先选择「待使用关键词目录」"},
        {(root() / "plain").native(), "rejected: 待使用关键词目录不存在"},
        {(root() / "missing").native(), "rejected: 待使用关键词目录不存在"},
        // The system would see only the existing folder before the NUL.
        {watch_.native() + std::string("\0x", 2), "rejected: 待使用关键词目录不存在"},
    };
    for (const auto& [dir, reply] : cases) {
        EXPECT_EQ(set(true, dir), reply) << dir;
        // For each refusal no config is written and the shared state's message stays.
        EXPECT_FALSE(fs::exists(idle_config_path())) << dir;
        EXPECT_EQ(lock_idle_state()->message, "before");
    }
}

TEST_F(IdleCommands, DisableAcceptsAnyFolder) {
    const std::string missing = (root() / "missing").native();
    // Disabling trims the folder but never checks it, so a missing folder is stored as is.
    EXPECT_EQ(set(false, " " + missing + " "),
              "{\"dir\":" + quoted(missing) + ",\"enabled\":false,\"status\":{\"dir\":" + quoted(missing) +
                  ",\"enabled\":false,\"last_file\":\"\",\"last_time\":\"\",\"message\":\"已关闭\","
                  "\"pending\":0,\"processed\":0}}");
    EXPECT_EQ(read_bytes(idle_config_path()), "{\n  \"enabled\": false,\n  \"dir\": " + quoted(missing) + "\n}");

    EXPECT_EQ(set(false, ""), R"({"dir":"","enabled":false,"status":{"dir":"","enabled":false,"last_file":"",)"
                              R"("last_time":"","message":"已关闭","pending":0,"processed":0}})");
}

TEST_F(IdleCommands, DisabledModeDoesNotCountFiles) {
    write_bytes(watch_ / "a.txt", "k");
    // While disabled, pending stays 0 even though a txt file waits.
    Json reply = Json::parse(set(false, watch_.native()));
    EXPECT_EQ(reply["status"]["pending"], 0);
}

TEST_F(IdleCommands, WriteFailureIsReportedAndChangesNothing) {
    write_bytes(root() / "plain", "x");
    ::setenv("APPDATA", (root() / "plain").c_str(), 1);
    lock_idle_state()->message = "before";
    std::string reply = set(true, watch_.native());
    // The reply starts with the write-failure prefix and carries more text after it, the reason
    // for the failure.
    EXPECT_EQ(reply.rfind("rejected: 写入挂机配置失败：", 0), 0u) << reply;
    EXPECT_GT(reply.size(), std::string("rejected: 写入挂机配置失败：").size());
    EXPECT_EQ(lock_idle_state()->message, "before");
}

TEST_F(IdleCommands, ArgumentsAreReadByTheCommandLayer) {
    // A missing dir and a non-boolean enabled are rejected by the argument reader, and no config
    // file is written.
    EXPECT_EQ(call(cmd_idle_set, Json{{"enabled", true}}), "rejected: " + missing_argument_text("idle_cmd", "dir"));
    std::string wrong = call(cmd_idle_set, Json{{"enabled", "yes"}, {"dir", "/x"}});
    EXPECT_EQ(wrong.rfind("rejected: invalid args `enabled`", 0), 0u) << wrong;
    EXPECT_FALSE(fs::exists(idle_config_path()));
}

TEST_F(IdleCommands, StatusWithoutFileAndAfterHandEdits) {
    // With no config file, the status shows the disabled default with whatever message the state
    // holds.
    lock_idle_state()->message = "挂机模式未启用";
    EXPECT_EQ(call(cmd_idle_status, Json::object()),
              R"({"dir":"","enabled":false,"status":{"dir":"","enabled":false,"last_file":"","last_time":"",)"
              R"("message":"挂机模式未启用","pending":0,"processed":0}})");

    // An array form with blanks around the folder: dir as stored, pending from the trimmed folder.
    write_bytes(watch_ / "a.txt", "k");
    // Stored as a two-element array, enabled first, then the folder with blanks around it.
    write_bytes(idle_config_path(), "[true, " + quoted(" " + watch_.native() + " ") + "]");
    Json reply = Json::parse(call(cmd_idle_status, Json::object()));
    EXPECT_EQ(reply["dir"], " " + watch_.native() + " ");
    EXPECT_EQ(reply["enabled"], true);
    EXPECT_EQ(reply["status"]["dir"], " " + watch_.native() + " ");
    EXPECT_EQ(reply["status"]["pending"], 1);

    // Counted at every call: a new file shows at once.
    write_bytes(watch_ / "b.txt", "k");
    EXPECT_EQ(Json::parse(call(cmd_idle_status, Json::object()))["status"]["pending"], 2);

    // A string where a boolean belongs makes the whole config unusable, shown with an empty dir.
    write_bytes(idle_config_path(), R"({"enabled": "true", "dir": "/kw"})");
    EXPECT_EQ(Json::parse(call(cmd_idle_status, Json::object()))["dir"], "");
}

TEST_F(IdleCommands, AFolderUnderTheHomeFolder) {
    // HOME is the test root, so "~/watch" names watch_.
    const auto home = testing::EnvGuard::set("HOME", root().string());
    write_bytes(watch_ / "a.txt", "k");
    // Typed: kept as the folder it names, which the window then shows.
    Json reply = Json::parse(set(true, " ~/watch"));
    EXPECT_EQ(reply["dir"], watch_.native());
    EXPECT_EQ(reply["status"]["pending"], 1);
    // Written by hand: shown as written, counted in the folder it names.
    write_bytes(idle_config_path(), R"({"enabled": true, "dir": "~/watch"})");
    reply = Json::parse(call(cmd_idle_status, Json::object()));
    EXPECT_EQ(reply["dir"], "~/watch");
    EXPECT_EQ(reply["status"]["pending"], 1);
}

TEST_F(IdleCommands, FolderNameThatIsNoUTF8StillReplies) {
    // A folder whose name is the single byte 0xFF, which is not valid UTF-8.
    const fs::path odd = root() / "\xFF";
    fs::create_directory(odd);
    write_bytes(odd / "a.txt", "k");
    Json reply = Json::parse(set(true, odd.native()));
    // JSON holds UTF-8 only: the stored folder is its display text.
    EXPECT_EQ(reply["enabled"], true);
    EXPECT_EQ(reply["dir"], path_to_display(odd));
}

// The folder's listing hangs, as on a share that does not answer: the
// status waits on a task, the other commands are answered meanwhile, and one
// listing serves all the calls that wait for it.
TEST_F(IdleCommands, StatusWaitsOnATaskWhileTheListingHangs) {
    write_bytes(watch_ / "a.txt", "k");
    write_bytes(idle_config_path(), idle_config_text(IdleCfg{true, watch_.native()}));
    testing::FakeApp app;
    testing::NoDialogs dialogs;
    testing::NoOpener opener;
    AppServices services{app, dialogs, opener};
    // Takes one reply through either channel, a JSON value or a text; ready() polls without
    // waiting.
    struct Reply {
        std::promise<std::string> value;
        std::future<std::string> got = value.get_future();
        bool ready() { return got.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    };
    auto invoke = [&](const char* name) {
        auto reply = std::make_shared<Reply>();
        CommandCall call{name, Json::object(),
                         std::make_shared<ReplyChannel>([reply](const Json& v) { reply->value.set_value(to_compact(v)); },
                                                        [reply](const std::string& t) { reply->value.set_value(t); })};
        // run_invoke_command must come back at once; the reply arrives later through the channel.
        EXPECT_TRUE(run_invoke_command(services, std::move(call)));
        return reply;
    };
    std::shared_ptr<Reply> first, second, third, other;
    {
        // While this lives, opening watch_ blocks until release, and each open is counted.
        testing::OpenGate hung(watch_);
        // Were it listed on the caller's thread, the call would not come back.
        std::atomic<bool> returned{false};
        std::thread caller([&] {
            first = invoke("idle_status");
            returned = true;
        });
        const bool came_back = testing::eventually([&] { return returned.load(); });
        // Releases the gate before the join, so a call that hangs on the listing cannot hang the
        // test as well.
        if (!came_back) hung.release();
        caller.join();
        ASSERT_TRUE(came_back) << "the call waited on the listing";
        // Exactly one open waits at the gate: the listing begun for the first status call.
        ASSERT_TRUE(testing::eventually([&] { return hung.waiting() == 1; }));
        other = invoke("mine_status");
        // mine_status is answered while the listing hangs, and the first status still has no
        // reply.
        EXPECT_TRUE(other->ready());
        EXPECT_FALSE(first->ready());
        // Two more, and a file dropped after the listing began.
        second = invoke("idle_status");
        third = invoke("idle_status");
        write_bytes(watch_ / "b.txt", "k");
        hung.release();
        ASSERT_EQ(first->got.wait_for(testing::WAIT_LIMIT), std::future_status::ready);
        ASSERT_EQ(third->got.wait_for(testing::WAIT_LIMIT), std::future_status::ready);
        // Two opens: the first listing and one more for the two status calls that came while it
        // hung, so those two share a single listing.
        EXPECT_EQ(hung.opens(), 2u);
    }
    // The second call's count of 2 includes b.txt, dropped after the first listing had begun, and
    // the third reply equals it.
    const Json second_reply = Json::parse(second->got.get());
    EXPECT_EQ(second_reply["status"]["pending"], 2);
    EXPECT_EQ(Json::parse(third->got.get()), second_reply);
    EXPECT_EQ(Json::parse(first->got.get())["enabled"], true);
}

}  // namespace
}  // namespace lanxi
