/*
 * Tests the reply parsers that turn raw source replies into word lists. push_word is the gate for
 * single words: it trims each candidate, refuses some, and drops repeats. The control-character
 * case shows that two of the extractors apply the same rules. parse_reply_json is tested on its
 * own for strictness and nesting depth. collect_by_keys is tested for the order in which it walks
 * a parsed tree. The last group runs each extractor on well-formed, wrapped, cut and foreign
 * replies.
 */
#include "sources/reply_parsers.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace lanxi {
namespace {

// Concatenates unit n times, and a count of zero gives an empty string; the tests use it to build
// inputs of an exact length or depth.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(SourcePushWord, Filter) {
    struct Case {
        std::string candidate;
        bool enters;
        std::string stored;
    };
    // Each candidate is tried alone, and stored is its trimmed form when it enters. Digits,
    // punctuation, emoji or full-width digits alone stay out. A letter beside a digit, as U+00AA
    // before 1, lets the word in, while the symbol U+00A9 does not. The length bound lies between
    // 60 and 61 copies of one CJK character.
    const std::vector<Case> cases = {
        {"  抖音\u3000", true, "抖音"},
        {"\t\n\u00A0x\u2003", true, "x"},
        {"12345", false, ""},
        {"!!!", false, ""},
        {"😀", false, ""},
        {"１２３", false, ""},  // full-width digits
        {"iPhone 15", true, "iPhone 15"},
        {repeat("字", 60), true, repeat("字", 60)},
        {repeat("字", 61), false, ""},
        {"\u00AA1", true, "\u00AA1"},
        {"\u00A91", false, ""},
        {"", false, ""},
        {" \u3000 ", false, ""},
        {"\xEF\xBB\xBF" "x", true, "\xEF\xBB\xBF" "x"},  // U+FEFF is no white space
        // A control character inside would split or cut the one-word-per-line output.
        {"坏\n词", false, ""},
        {"ab\r\ncd", false, ""},
        {std::string("nul\0word", 8), false, ""},
        {"tab\tinside", false, ""},
        {"del\x7F", false, ""},
        {"\x1F" "unit", false, ""},
        {"\n抖音\r\n", true, "抖音"},      // line ends at the ends are trimmed first
        {"a\u0080b", true, "a\u0080b"},  // above U+007F nothing else is refused
    };
    // A fresh list per case keeps a word stored by an earlier case from turning a later case into
    // a refused repeat.
    for (const auto& c : cases) {
        WordList words;
        push_word(words, c.candidate);
        if (c.enters)
            EXPECT_EQ(words, WordList{c.stored}) << c.candidate;
        else
            EXPECT_TRUE(words.empty()) << c.candidate;
    }
}

TEST(SourcePushWord, RepeatsAreExactBytes) {
    WordList words;
    // Repeats are found after trimming and by exact bytes. "abc" differs from "Abc", so it stays.
    // " abc " trims to the stored "abc" and the second "Abc" is a repeat, so both are dropped and
    // first-seen order remains.
    for (const char* w : {"Abc", "abc", " abc ", "Abc"}) push_word(words, w);
    EXPECT_EQ(words, (WordList{"Abc", "abc"}));
}

TEST(SourcePushWord, ControlCharactersDropOnlyTheirWord) {
    const WordList kept{"前", "中", "后"};
    // Here the raw string leaves \n as a JSON escape that the parser turns into a newline. The
    // bracket-list input on the next line holds real control bytes, so both paths reach the same
    // bad words.
    EXPECT_EQ(parse_suggest_list(R"({"suggest": ["前", "坏\n词", "中", "ab\r\ncd", "nul\u0000word", "后"]})"), kept);
    EXPECT_EQ(parse_bracket_list("cb([\"kw\", [\"前\", \"坏\n词\", \"中\", \"ab\r\ncd\", \"后\"]])"), kept);
}

TEST(SourcePushWord, LongReplyKeepsTheFirstOfEachWord) {
    // 350,000 distinct words, each also repeated later, bare and padded.
    constexpr std::size_t distinct = 350000;
    std::string reply = R"({"suggest": [)";
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < distinct; ++i) {
        expected.push_back("k" + std::to_string(i));
        reply += "\"" + expected.back() + "\",";
        // Every fourth index repeats two earlier words: for i = 3 it adds "k1" bare and "k2"
        // padded with a space and U+3000. Trimming and the repeat check must drop both.
        if (i % 4 == 3) reply += "\"" + expected[i / 2] + "\", \" " + expected[i - 1] + "\u3000\",";
    }
    // The closing "k0" repeats the first word, so the result must equal the 350,000 distinct words
    // in first-seen order.
    reply += "\"k0\"]}";
    EXPECT_EQ(std::move(parse_suggest_list(reply)).release(), expected);
}

TEST(SourceCollectByKeys, WalksMembersInKeyOrder) {
    struct Case {
        const char* json;
        std::vector<std::string_view> keys;
        WordList words;
    };
    // Json keeps members sorted by key, so in case one a is visited before b and name. A matching
    // key's string is taken, an array under it gives its strings, and its objects are searched
    // again, giving y, x, z, w. Values such as 5, 1 and null are skipped. A string that only
    // equals a key is no member, and the repeated x is dropped.
    const std::vector<Case> cases = {
        {R"({"b": {"name": "x"}, "a": [{"name": "y"}], "name": ["z", {"name": "w"}]})", {"name"}, {"y", "x", "z", "w"}},
        {R"({"data": {"song": {"itemlist": [{"name": "s1"}]}, "album": {"itemlist": [{"name": "a1"}]},
             "mv": {"itemlist": [{"name": "m1"}]}}})",
         {"name"},
         {"a1", "m1", "s1"}},
        {R"([{"title": "t", "albumTitle": "a", "name": 5}, {"x": {"name": "n"}}])",
         {"albumTitle", "name", "title"},
         {"a", "t", "n"}},
        {R"(["name", {"q": ["x", 1, null, "x", "y"]}])", {"q"}, {"x", "y"}},
        {R"({"q": {"q": "inner"}})", {"q"}, {"inner"}},
        {R"("q")", {"q"}, {}},
    };
    for (const auto& c : cases) {
        WordList words;
        collect_by_keys(Json::parse(c.json), c.keys, words);
        EXPECT_EQ(words, c.words) << c.json;
    }
}

TEST(SourceReplyJson, Values) {
    // Each valid text must print back in compact form: keys sorted, a repeated key keeps its last
    // value, -0 prints as 0 and 1.5e2 as the float 150.0.
    const std::vector<std::pair<std::string, const char*>> cases = {
        {" [1, 2] ", "[1,2]"},
        {R"({"b": 1, "a": [true, null, "x"], "b": 2})", R"({"a":[true,null,"x"],"b":2})"},
        {"\"t\"", "\"t\""},
        {"-0", "0"},
        {"1.5e2", "150.0"},
        {R"({"k": {}, "l": []})", R"({"k":{},"l":[]})"},
    };
    for (const auto& [text, compact] : cases) {
        auto v = parse_reply_json(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(to_compact(*v), compact) << text;
    }
    using namespace std::string_literals;
    // Each of these is refused: empty or blank text, a trailing comma, two values, a missing
    // colon, a leading byte order mark, a cut literal, a byte that is not valid UTF-8 inside a
    // string, and any NUL, even after a complete value. The s literals keep the embedded NULs that
    // a char pointer would stop at.
    for (const std::string& bad : {""s, " "s, "[1,]"s, "[1] [2]"s, "{\"a\" 1}"s, "\xEF\xBB\xBF[]"s, "nul"s, "[\"\xFF\"]"s,
                                   "[1]\0"s, "[1]\0x"s, "\0"s})
        EXPECT_FALSE(parse_reply_json(bad)) << testing::PrintToString(bad);
}

TEST(SourceReplyJson, DepthIsBoundedNotFatal) {
    // Valid, far deeper than the bound: parses, and the deep part holds no words.
    const std::size_t deep = 50000;
    // 50,000 nested arrays are valid JSON, and parsing must still succeed.
    std::string text = repeat("[", deep) + repeat("]", deep);
    auto value = parse_reply_json(text);
    ASSERT_TRUE(value);
    WordList words;
    // "top" sits two levels down and is collected; "deep" lies past 1,000 arrays, and the walk
    // finds no word there.
    std::string shallow = R"([{"q":"top"},)" + repeat("[", 1000) + R"({"q":"deep"})" + repeat("]", 1000) + "]";
    auto v2 = parse_reply_json(shallow);
    ASSERT_TRUE(v2);
    std::string_view keys[] = {"q"};
    collect_by_keys(*v2, keys, words);
    EXPECT_EQ(words, WordList{"top"});
    // A member too deep to keep stays, holding null.
    std::string member = repeat("[", REPLY_MAX_DEPTH - 1) + R"({"a": {"q": "x"}, "b": "y"})" + repeat("]", REPLY_MAX_DEPTH - 1);
    auto v3 = parse_reply_json(member);
    ASSERT_TRUE(v3);
    // Follows the first element of each array down to the object.
    const Json* inner = &*v3;
    while (inner->is_array()) inner = &inner->front();
    EXPECT_EQ(to_compact(*inner), R"({"a":null,"b":"y"})");
    // 4,194,304 unclosed brackets and 100,000 unclosed object openings are invalid and must be
    // refused.
    EXPECT_FALSE(parse_reply_json(repeat("[", 4u << 20)));
    EXPECT_FALSE(parse_reply_json(repeat("{\"a\":", 100000)));
}

struct ExtractorCase {
    std::string text;
    WordList words;
};

// Runs each case through one extractor and tags any mismatch with the extractor name and the
// input.
void check_extractor(const char* name, const std::function<WordList(std::string_view)>& extract,
                     const std::vector<ExtractorCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(extract(c.text), c.words) << name << ": " << c.text;
}

TEST(SourceExtractors, ResultLists) {
    // Only the first element of each inner array counts, so [5, "x"] and [] yield nothing.
    // Surrounding white space, even a trailing U+3000, is trimmed before parsing. A byte order
    // mark, a result that is not an array, a root that is not an object, or trailing text each
    // give no words.
    check_extractor("parse_result_lists", parse_result_lists,
                    {
                        {R"({"result": [["抖音", "3"], [], [5, "x"], ["快手"]]})", {"抖音", "快手"}},
                        {"  \n{\"result\": [[\"a\"]]}\u3000", {"a"}},
                        {"<html>not json</html>", {}},
                        {"\xEF\xBB\xBF{\"result\": [[\"a\"]]}", {}},
                        {R"({"result": "a"})", {}},
                        {R"([["a"]])", {}},
                        {R"({"result": [["a"]]} trailing)", {}},
                    });
}

TEST(SourceExtractors, SuggestList) {
    // Non-string entries are skipped. A byte order mark, an object in place of the array, or an
    // empty reply gives no words.
    check_extractor("parse_suggest_list", parse_suggest_list,
                    {
                        {R"({"suggest": ["a1", 2, "b2"]})", {"a1", "b2"}},
                        {"\xEF\xBB\xBF{\"suggest\": [\"a\"]}", {}},
                        {R"({"suggest": {"a": "b"}})", {}},
                        {"", {}},
                    });
}

TEST(SourceExtractors, OpenSearch) {
    // Words come from the second element, as strings or as arrays whose first item is a string,
    // after any cb(...) wrapper is cut away. A parenthesis inside a word moves that cut into the
    // word, so the reply yields nothing.
    check_extractor("parse_opensearch", parse_opensearch,
                    {
                        {R"(["kw", ["a", "b"]])", {"a", "b"}},
                        {R"(cb(["kw", [["a", 1], "b"]]))", {"a", "b"}},
                        {R"(["kw"])", {}},
                        {R"j(["kw", ["a (1)", "b"]])j", {}},  // the cut lands inside a word
                        {R"( ["kw", ["a"]] )", {"a"}},
                        {R"(["kw", [[], [2], {"a": 1}, "c"]])", {"c"}},
                        {R"(["kw", "a"])", {}},
                        {")(", {}},
                    });
}

TEST(SourceExtractors, BracketList) {
    check_extractor("parse_bracket_list", parse_bracket_list,
                    {
                        {R"(cb(["kw", ["w1", "w2", " "], 3]))", {"w1", "w2"}},
                        {R"(["a", "b"])", {}},
                        {R"(x[1] y(["kw", ["p", "q"]]))", {"p", "q"}},
                        {R"(["kw", ["a,b", "\u62d6"]])", {"a", "b", "\\u62d6"}},
                        {R"(["kw", [""x"", "y"]])", {"x", "y"}},
                        {R"(["kw", ["w1")", {}},
                    });
}

TEST(SourceExtractors, RelatedHtml) {
    const std::string marker = "<div>相关搜索</div>";
    const std::string tail_link = "<a href=\"#\">尾巴</a>";
    // Counted from the marker, the tail link starts at RELATED_WINDOW_BYTES - 1. That offset is
    // the marker size, plus the 9 bytes of <a>in</a>, plus this filler.
    std::string filler(RELATED_WINDOW_BYTES - marker.size() - 10, 'x');
    // Only links after the related-search text count, with or without its div. Inner tags are
    // dropped, &nbsp; and spaces are removed, and other entities are kept as written. A stray <
    // ends the word, while a stray > is removed. <abbr> opens a link as <a> does, and an unclosed
    // link is ignored.
    check_extractor("parse_related_html", parse_related_html,
                    {
                        {"<p>head</p>" + marker + R"(<a href="#">抖<em>音</em></a><a href="#">&nbsp;快 手 </a>)",
                         {"抖音", "快手"}},
                        {R"(<a href="#">before</a>)", {}},
                        {R"(<a>x</a>相关搜索<a>a&amp;b</a><a>c<b</a><a>d>e</a>)", {"a&amp;b", "c", "de"}},
                        {marker + "<a>one</a><abbr>two</a><a>three", {"one", "two"}},
                        // A link that starts inside the window and ends outside ends the scan.
                        {marker + "<a>in</a>" + filler + tail_link + "<a>later</a>", {"in"}},
                        {marker + "<a>x</a>" + std::string(RELATED_WINDOW_BYTES, ' ') + "<a>far</a>", {"x"}},
                    });
}

}  // namespace
}  // namespace lanxi
