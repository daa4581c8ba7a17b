// JSON that comes from outside: page messages, source replies and the two
// configuration files, read at depths far past any bound.
#include "commands/command.hpp"
#include "idle/idle_config.hpp"
#include "mining/mine_config.hpp"
#include "sources/reply_parsers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lanxi {
namespace {

std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// `levels` arrays or objects, one inside the other, the innermost empty.
std::string nested_arrays(std::size_t levels) { return repeat("[", levels) + repeat("]", levels); }
std::string nested_objects(std::size_t levels) { return repeat(R"({"a":)", levels) + "{}" + repeat("}", levels); }

std::string words_text(const WordList& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : ",") + w;
    return out;
}

TEST(PageMessage, ReadsNameAndArgumentsAndRefusesWhatIsNoMessage) {
    struct Case {
        std::string text;
        std::optional<std::string> name;  // none: refused
        std::string args;
    };
    // The message is level 1, so `args` may hold PAGE_MESSAGE_MAX_DEPTH - 1 levels.
    const std::size_t deepest_args = PAGE_MESSAGE_MAX_DEPTH - 1;
    const std::vector<Case> cases = {
        {R"({"cmd":"app_info","args":{}})", "app_info", "{}"},
        {R"({"cmd":"mine_results","args":{"offset":0,"limit":5}})", "mine_results", R"({"limit":5,"offset":0})"},
        {R"({"cmd":"app_info"})", "app_info", "{}"},
        {R"({"args":[1],"cmd":"x"})", "x", "[1]"},
        {R"({"cmd":"x","args":)" + nested_arrays(deepest_args) + "}", "x", nested_arrays(deepest_args)},
        {R"({"cmd":"x","args":)" + nested_arrays(deepest_args + 1) + "}", std::nullopt, ""},
        {R"({"cmd":"x","args":)" + nested_objects(deepest_args) + "}", std::nullopt, ""},  // the {} is one more
        {R"({"cmd":1})", std::nullopt, ""},
        {R"({"args":{}})", std::nullopt, ""},
        {R"(["app_info"])", std::nullopt, ""},
        {R"({"cmd":"x"} {})", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        std::optional<PageMessage> m = read_page_message(c.text);
        ASSERT_EQ(m.has_value(), c.name.has_value()) << c.text.substr(0, 80);
        if (!m) continue;
        EXPECT_EQ(m->name, *c.name);
        EXPECT_EQ(to_compact(m->args), c.args);
    }
}

TEST(OutsideJson, NoReaderFailsAtAnyDepth) {
    // Each reader with the deep value in a place it reads; the outcome in short.
    struct Reader {
        const char* name;
        std::function<std::string(const std::string& deep)> read;
        std::string outcome;
    };
    const std::string_view q_key[] = {"q"};
    const std::vector<Reader> readers = {
        {"page message",
         [](const std::string& deep) {
             return read_page_message(R"({"cmd":"idle_set","args":{"enabled":false,"dir":"","x":)" + deep + "}}")
                        ? "read"
                        : "refused";
         },
         "refused"},
        {"json source reply",
         [&](const std::string& deep) {
             auto value = parse_reply_json(R"({"g":[{"q":"抖音"},)" + deep + "]}");
             WordList words;
             if (value) collect_by_keys(*value, q_key, words);
             return value ? words_text(words) : "no JSON";
         },
         "抖音"},
        {"result lists reply",
         [](const std::string& deep) { return words_text(parse_result_lists(R"({"result":[["抖音"],)" + deep + "]}")); },
         "抖音"},
        {"suggest list reply",
         [](const std::string& deep) { return words_text(parse_suggest_list(R"({"suggest":["抖音",)" + deep + "]}")); },
         "抖音"},
        {"opensearch reply",
         [](const std::string& deep) { return words_text(parse_opensearch(R"(cb(["kw",["抖音",)" + deep + "]])")); },
         "抖音"},
        {"采集配置.json, skipped member",
         [](const std::string& deep) {
             auto c = read_mine_config_text(R"({"keywords":["抖音"],"colour":)" + deep + "}");
             return c ? c->keywords.at(0) : "failure";
         },
         "抖音"},
        {"采集配置.json, list field",
         [](const std::string& deep) { return read_mine_config_text(R"({"keywords":)" + deep + "}") ? "read" : "failure"; },
         "failure"},
        {"挂机模式.json",
         [](const std::string& deep) {
             return parse_idle_config(R"({"enabled":true,"dir":"/kw","x":)" + deep + "}") ? "read" : "refused";
         },
         "refused"},
    };
    constexpr std::size_t LEVELS = 100000;
    for (const std::string& deep : {nested_arrays(LEVELS), nested_objects(LEVELS)})
        for (const auto& r : readers) EXPECT_EQ(r.read(deep), r.outcome) << r.name << " / " << deep.substr(0, 6);
}

TEST(OutsideJson, AMemberNamedTwiceHoldsItsLastValueEvenWhenThatIsDropped) {
    // With a bound of 1 level the object is kept and any array in it dropped.
    struct Case {
        std::string text;
        std::string read;
    };
    const std::vector<Case> cases = {
        {R"({"q":"w1","q":[["w2"]]})", R"({"q":null})"},
        {R"({"q":"w1","q":"w2"})", R"({"q":"w2"})"},
        {R"({"q":[],"q":"w2"})", R"({"q":"w2"})"},
        {R"({"q":"w1","r":[]})", R"({"q":"w1","r":null})"},
    };
    for (const auto& c : cases) {
        auto value = parse_bounded_json(c.text, 1, TooDeep::drop);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(to_compact(*value), c.read) << c.text;
    }
    // A source reply whose object sits at the last kept level: its dropped
    // list gives no word, and the word before it is no word either.
    const std::size_t around = REPLY_MAX_DEPTH - 2;  // the reply is level 1, the object level 512
    const std::string_view q_key[] = {"q"};
    auto reply = parse_reply_json(R"({"g":)" + repeat("[", around) + R"({"q":"w1","q":["w2"]})" + repeat("]", around) +
                                  R"(,"h":{"q":"w3"}})");
    ASSERT_TRUE(reply);
    WordList words;
    collect_by_keys(*reply, q_key, words);
    EXPECT_EQ(words_text(words), "w3");
}

}  // namespace
}  // namespace lanxi
