/*
 * Checks the info commands by calling each command body directly through a fixture that wires a
 * fake app, dialogs that never open and an opener that records what it is asked to open. Each call
 * builds a reply channel whose two callbacks capture either the answered JSON or the rejection
 * text, then hands the body's result to lanxi::answer. Expectations are built from the same
 * constants and helpers the commands use, such as default_save_dir, build_help_url and the
 * URL_*_TEXT values, so they follow those rather than repeating literal text.
 */
#include "commands/info_commands.hpp"
#include "idle_test_support.hpp"
#include "mining_fake_app.hpp"
#include "platform/desktop.hpp"
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lanxi {
namespace {

// Holds whichever reply callback fired: an answer sets value, a rejection sets error.
struct Answer {
    std::optional<Json> value;
    std::optional<std::string> error;
};

// services is declared after app, dialogs and opener, so those members are constructed before it
// is built from them.
class InfoCommands : public ::testing::Test {
protected:
    testing::FakeApp app;
    testing::NoDialogs dialogs;
    testing::RecordingOpener opener;
    AppServices services{app, dialogs, opener};

    // Both callbacks capture the local answer by reference and run during lanxi::answer; the check
    // after it fails the test when the body left the channel unanswered.
    template <class Body>
    Answer call(Body body, const std::string& name, Json args) {
        Answer answer;
        auto reply = std::make_shared<ReplyChannel>([&](const Json& v) { answer.value = v; },
                                                    [&](const std::string& e) { answer.error = e; });
        CommandCall c{name, std::move(args), reply};
        lanxi::answer(*reply, body(c, services));
        EXPECT_TRUE(reply->answered()) << name;
        return answer;
    }
};

TEST_F(InfoCommands, AppInfoCarriesIdentityFoldersAndDefaultsInByteOrder) {
    // The unused "ignored" argument shows that extra arguments do not change the reply.
    Answer a = call(cmd_app_info, "app_info", Json{{"ignored", 1}});
    ASSERT_TRUE(a.value);
    const Json& v = *a.value;
    EXPECT_EQ(to_compact(v["defaults"]), R"({"concurrency":6,"delay_ms":300,"max_count":2000,"max_len":40,"min_len":2})");
    EXPECT_EQ(v["soft_id"], "lanxi");
    EXPECT_EQ(v["soft_name"], "蓝汐助手");
    EXPECT_EQ(v["version"], "4.5");
    EXPECT_EQ(v["save_dir"], default_save_dir());
    EXPECT_EQ(v["exe_path"], path_to_display(*exe_path()));
    EXPECT_EQ(v["help_url"], build_help_url(app_identity()));
    std::vector<std::string> keys;
    // Iterating the object yields its keys in stored order, and the expected list pins that order
    // as sorted by byte.
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"defaults", "exe_path", "help_url", "save_dir", "soft_id", "soft_name",
                                              "version"}));
}

TEST_F(InfoCommands, HelpUrlIgnoresBlanksAndTrailingSlashes) {
    AppIdentity id = app_identity();
    id.web_base_url = "  https://help.example.test///  ";
    id.soft_id = " lanxi ";
    EXPECT_EQ(build_help_url(id), "https://help.example.test/lanxi.html");
}

TEST_F(InfoCommands, ChangelogIsTrimmedWithCrLfLines) {
    Answer a = call(cmd_changelog, "changelog", Json::object());
    ASSERT_TRUE(a.value);
    std::string text = (*a.value)["text"];
    // rfind with start position 0 acts as a starts-with test.
    EXPECT_EQ(text.rfind("v4.5\r\n1. 采集来源共 13 个", 0), 0u);
    EXPECT_TRUE(text.ends_with("\r\n3. 支持违禁词过滤与结果导出。"));
    EXPECT_NE(text.find("左下角。\r\n9. 单文件交付"), std::string::npos);
    EXPECT_NE(text.find("一个 exe，运行时自动释放所需组件，不依赖任何外部文件。\r\n\r\nv4.3 及更早\r\n"), std::string::npos);
    EXPECT_NE(text.find("（含\"必须包含原词\"）"), std::string::npos);
    EXPECT_EQ(text.find("\n\n"), std::string::npos);  // every LF follows a CR
}

TEST_F(InfoCommands, DocTextPicksLegalOnlyForTheExactKind) {
    struct Case {
        const char* kind;
        const char* title;
    };
    // Only the exact string "legal" picks the legal text; a case change, a trailing space, an
    // empty kind or an unknown kind ("x") all fall back to the agreement.
    for (Case c : {Case{"legal", "法律说明"}, Case{"agreement", "用户协议"}, Case{"", "用户协议"},
                   Case{"Legal", "用户协议"}, Case{"legal ", "用户协议"}}) {
        Answer a = call(cmd_doc_text, "doc_text", Json{{"kind", c.kind}});
        ASSERT_TRUE(a.value) << c.kind;
        EXPECT_EQ((*a.value)["title"], c.title) << c.kind;
        std::string text = (*a.value)["text"];
        EXPECT_EQ(text.rfind(std::string(c.title) + "\n\n一、", 0), 0u) << c.kind;
    }
    Answer legal = call(cmd_doc_text, "doc_text", Json{{"kind", "legal"}});
    EXPECT_TRUE((*legal.value)["text"].get<std::string>().ends_with("请在遵守法律与目标网站规则的前提下合理使用本工具。"));
    Answer agreement = call(cmd_doc_text, "doc_text", Json{{"kind", "x"}});
    std::string text = (*agreement.value)["text"];
    EXPECT_NE(text.find("\n\n二、您的责任\n    1. "), std::string::npos);
    EXPECT_NE(text.find("受\"查询延时\"\"挖掘数量\"限制"), std::string::npos);
    EXPECT_TRUE(text.ends_with("继续使用即视为您已阅读并同意本协议全部条款。"));

    // An absent kind is rejected, unlike an empty one.
    Answer missing = call(cmd_doc_text, "doc_text", Json::object());
    EXPECT_EQ(missing.error, missing_argument_text("doc_text", "kind"));
}

TEST_F(InfoCommands, OpenUrlChecksInOrderAndAnswersWithTheChosenText) {
    const std::string base = app_identity().web_base_url;
    const std::string site = site_url();
    const std::string plain_site = "http://" + site.substr(std::string("https://").size());
    struct Case {
        std::string which;
        std::optional<std::string> opened;  // none: rejected
        std::string answer;                 // resolved text or rejection
    };
    // An address with an allowed prefix can still fail on its characters (space, quote), which
    // gives the invalid-URL text instead of the not-allowed text. A trailing space is dropped from
    // the opened address but kept in the answer.
    const std::vector<Case> cases = {
        {"help", base + "/lanxi.html", base + "/lanxi.html"},
        {"site", site, site},
        {"HELP", std::nullopt, URL_NOT_ALLOWED_TEXT},
        {"", std::nullopt, URL_NOT_ALLOWED_TEXT},
        {base.substr(0, base.size() - 1), std::nullopt, URL_NOT_ALLOWED_TEXT},
        {"https://elsewhere.test/", std::nullopt, URL_NOT_ALLOWED_TEXT},
        {site + "/a b", std::nullopt, URL_INVALID_TEXT},
        {site + "/a\"b", std::nullopt, URL_INVALID_TEXT},
        {base + "/page.html ", base + "/page.html", base + "/page.html "},
        {plain_site + "/x", plain_site + "/x", plain_site + "/x"},
        // The base must end where the address ends or go on with "/", "?" or "#".
        {base, base, base},
        {base + "?q=1", base + "?q=1", base + "?q=1"},
        {base + "#part", base + "#part", base + "#part"},
        {plain_site + "?x", plain_site + "?x", plain_site + "?x"},
        {base + ".evil.test/", std::nullopt, URL_NOT_ALLOWED_TEXT},
        {base + "@evil.test/x", std::nullopt, URL_NOT_ALLOWED_TEXT},
        {base + ":8443/", std::nullopt, URL_NOT_ALLOWED_TEXT},
        {base + "evil", std::nullopt, URL_NOT_ALLOWED_TEXT},
        {base + "\\evil.test", std::nullopt, URL_NOT_ALLOWED_TEXT},
        {site + ".evil.test", std::nullopt, URL_NOT_ALLOWED_TEXT},
        {site + "@evil.test", std::nullopt, URL_NOT_ALLOWED_TEXT},
        {plain_site + ".evil.test/", std::nullopt, URL_NOT_ALLOWED_TEXT},
        {plain_site + "@evil.test/", std::nullopt, URL_NOT_ALLOWED_TEXT},
    };
    for (const Case& c : cases) {
        // Clearing before each case means every expectation sees only that call's open request.
        opener.uris.clear();
        Answer a = call(cmd_open_url, "open_url", Json{{"which", c.which}});
        if (c.opened) {
            ASSERT_TRUE(a.value) << c.which << " " << a.error.value_or("");
            EXPECT_EQ(*a.value, c.answer);
            EXPECT_EQ(opener.uris, std::vector<std::string>{*c.opened});
        } else {
            EXPECT_EQ(a.error, c.answer) << c.which;
            EXPECT_TRUE(opener.uris.empty()) << c.which;
        }
    }
    // With the opener refusing, an allowed address is rejected with the open-failed text, and a
    // non-string "which" is rejected with the argument-type message.
    opener.accept = false;
    EXPECT_EQ(call(cmd_open_url, "open_url", Json{{"which", "help"}}).error, URL_OPEN_FAILED_TEXT);
    EXPECT_EQ(call(cmd_open_url, "open_url", Json{{"which", 5}}).error,
              invalid_argument_text("open_url", "which", "invalid type: number, expected a string"));
}

TEST_F(InfoCommands, OpenPathUsesTheSaveFolderOnlyForBlankPaths) {
    // Only a path that is all whitespace is replaced by the save folder; a padded path is opened
    // and echoed untrimmed.
    Answer blank = call(cmd_open_path, "open_path", Json{{"path", "  \t"}});
    EXPECT_EQ(*blank.value, (Json{{"ok", true}, {"path", default_save_dir()}}));
    Answer padded = call(cmd_open_path, "open_path", Json{{"path", " /tmp/x "}});
    EXPECT_EQ(*padded.value, (Json{{"ok", true}, {"path", " /tmp/x "}}));
    EXPECT_EQ(opener.paths, (std::vector<std::string>{default_save_dir(), " /tmp/x "}));
    opener.accept = false;
    // A refused open still answers, with ok false, rather than rejecting the call.
    EXPECT_EQ((*call(cmd_open_path, "open_path", Json{{"path", "/nowhere"}}).value)["ok"], false);
    EXPECT_EQ(call(cmd_open_path, "open_path", Json::object()).error, missing_argument_text("open_path", "path"));
}

}  // namespace
}  // namespace lanxi
