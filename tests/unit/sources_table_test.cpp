/*
 * Tests the source table and the fetch path against a local HTTPS stub. The table gives each id a
 * name, a group, a default flag and a request URL. fetch_source_group_with sends one request per
 * id through a shared HttpClient routed to the stub. It returns one result per id, in the order
 * given. The fixture builds the stub and client once per suite and clears routes before each test,
 * so each test installs its own replies with answer.
 */
#include "https_stub.hpp"
#include "sources/source_http.hpp"
#include "sources/source_table.hpp"

#include <gtest/gtest.h>

#include <memory>

#include <thread>

namespace lanxi {
namespace {

using namespace std::chrono_literals;
using test::HttpsStub;
using test::StubReply;

std::string host_of(const std::string& url) {
    std::string rest = url.substr(std::string("https://").size());
    return rest.substr(0, rest.find('/'));
}

// Lists the ids in table order, the order that the list and host checks expect.
std::vector<std::string> all_ids() {
    std::vector<std::string> ids;
    for (const auto& s : SOURCE_TABLE) ids.emplace_back(s.id);
    return ids;
}

TEST(SourceTable, ListReply) {
    Json list = sources_list_json();
    ASSERT_EQ(list.size(), 13u);
    EXPECT_EQ(to_compact(list[0]), R"({"default_on":true,"group":"百度","id":"baidu_pc","name":"百度下拉"})");
    std::vector<std::string> ids, groups;
    int on = 0;
    for (const auto& row : list) {
        ids.push_back(row["id"]);
        // Only a change of group adds an entry, so matching the seven expected groups also shows
        // that rows of one group are adjacent.
        if (groups.empty() || groups.back() != row["group"]) groups.push_back(row["group"]);
        on += row["default_on"].get<bool>();
    }
    EXPECT_EQ(ids, all_ids());
    EXPECT_EQ(groups, (std::vector<std::string>{"百度", "360", "神马", "搜狗", "影视", "电商", "微软"}));
    EXPECT_EQ(on, 9);
    EXPECT_EQ(to_compact(list[12]), R"({"default_on":true,"group":"微软","id":"bing_sug","name":"必应下拉"})");
}

TEST(SourceTable, EveryRowHasARequestOnItsOwnHost) {
    std::vector<std::string> hosts;
    for (const auto& id : all_ids()) {
        auto url = source_request_url(id, "k");
        ASSERT_TRUE(url) << id;
        hosts.push_back(host_of(*url));
    }
    // The stub's default hosts are the hosts of the table rows, in table order, plus one more at
    // the end.
    auto expected = HttpsStub::default_hosts();
    expected.pop_back();  // the public-IP host
    EXPECT_EQ(hosts, expected);
    EXPECT_EQ(*source_request_url("bili_sug", "k"), "https://s.search.bilibili.com/main/suggest?term=k&main_ver=v1");
    // An empty keyword still yields a URL ending in wd=, and ids are matched case-sensitively.
    EXPECT_EQ(*source_request_url("baidu_pc", ""), "https://www.baidu.com/sugrec?prod=pc&json=1&wd=");
    EXPECT_FALSE(source_request_url("Baidu_pc", "k"));
}

TEST(SourceTable, KeywordEncoding) {
    // Every byte except ASCII letters and digits is percent-encoded with upper-case hex, even - .
    // _ ~. A space becomes %20, not +, and a lone invalid byte passes through as %FF.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a b", "a%20b"},       {"a+b", "a%2Bb"},         {"抖音", "%E6%8A%96%E9%9F%B3"},
        {"", ""},               {"-._~", "%2D%2E%5F%7E"}, {"AZaz09", "AZaz09"},
        {" x ", "%20x%20"},     {"\xFF", "%FF"},
    };
    for (const auto& [keyword, encoded] : cases) EXPECT_EQ(encode_keyword(keyword), encoded) << keyword;
}

class SourceFetch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stub_ = std::make_unique<HttpsStub>();
        client_ = std::make_unique<HttpClient>(SOURCE_CLIENT_SETTINGS.routed(stub_->routing()));
    }
    static void TearDownTestSuite() {
        client_.reset();
        stub_.reset();
    }
    // The stub is shared by the whole suite, so clearing routes here keeps replies from an earlier
    // test out of the next one.
    void SetUp() override { stub_->set_routes({}); }

    // Fetches one id as a group of one and moves out its only result.
    static SourceResult fetch(const std::string& id, const std::string& keyword = "抖音") {
        std::vector<std::string> ids{id};
        return std::move(fetch_source_group_with(*client_, ids, keyword).front());
    }
    static void answer(const std::string& id, StubReply reply) {
        // The keyword does not change the host, so an empty one is enough to find where to route.
        stub_->add_route({host_of(*source_request_url(id, "")), "", std::move(reply)});
    }

    static inline std::unique_ptr<HttpsStub> stub_;
    static inline std::unique_ptr<HttpClient> client_;
};

TEST_F(SourceFetch, RepliesOfEachSource) {
    struct Case {
        const char* id;
        std::string body;
        std::vector<std::string> words;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"baidu_pc", R"({"q": "x", "g": [{"q": "抖音"}, {"q": "快手"}]})", {"抖音", "快手"}, nullptr},
        {"baidu_m_sug", R"([{"g": [{"q": "a"}]}])", {}, nullptr},
        {"so360_sug", "<html>page</html>", {}, "返回不是 JSON"},
        {"sm_rel", "<p>相关搜索</p><a href='/s'>抖 音</a>", {"抖音"}, nullptr},
        {"sm_sug", R"({"r": [{"w": "w1"}, {"w": "w2"}]})", {"w1", "w2"}, nullptr},
        {"sogou_sug", "\xC4\xE3\xBA\xC3([\"kw\", [\"\xC4\xE3\xBA\xC3\", \"b\"]])", {"你好", "b"}, nullptr},
        {"bili_sug", R"({"result": {"tag": [{"term": "t1", "value": "v"}]}})", {"t1"}, nullptr},
        {"iqiyi_search", R"({"data": {"docinfos": [{"albumDocInfo": {"albumTitle": "at", "x": {"title": "tt"}}}]}})",
         {"at", "tt"}, nullptr},
        {"iqiyi_sug", R"({"data": [{"name": "n1"}], "name": "top"})", {"n1"}, nullptr},
        {"qqmusic_sug", R"({"data": {"song": {"itemlist": [{"name": "s"}]}, "album": {"itemlist": [{"name": "a"}]},
                           "mv": {"itemlist": [{"name": "m"}]}}})",
         {"a", "m", "s"}, nullptr},
        {"taobao_sug", "<html>page</html>", {}, nullptr},
        {"pdd_sug", R"({"suggest": ["p1", 2, "p2"]})", {"p1", "p2"}, nullptr},
        {"bing_sug", R"(["抖音", ["抖音直播", "抖音网页版"]])", {"抖音直播", "抖音网页版"}, nullptr},
    };
    // Cases follow table order and cover every row. Errors are compared by text: an HTML page is
    // an error for the third row, yet gives no words and no error for the eleventh.
    ASSERT_EQ(cases.size(), SOURCE_TABLE.size());
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        answer(c.id, StubReply::text(c.body));
        ids.push_back(c.id);
    }
    auto results = fetch_source_group_with(*client_, ids, "抖音");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].error) {
            EXPECT_EQ(results[i].error(), cases[i].error) << cases[i].id;
        } else {
            ASSERT_TRUE(results[i].ok()) << cases[i].id << ": " << results[i].error();
            EXPECT_EQ(results[i].value(), cases[i].words) << cases[i].id;
        }
    }
}

TEST_F(SourceFetch, KeywordIsSentEncoded) {
    answer("baidu_pc", StubReply::text("{}"));
    // Clears earlier traffic so only these two requests are counted.
    stub_->clear_requests();
    ASSERT_TRUE(fetch("baidu_pc", "a b").ok());
    ASSERT_TRUE(fetch("baidu_pc", "抖音").ok());
    auto reqs = stub_->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/sugrec?prod=pc&json=1&wd=a%20b");
    EXPECT_EQ(reqs[1].target, "/sugrec?prod=pc&json=1&wd=%E6%8A%96%E9%9F%B3");
}

TEST_F(SourceFetch, UnknownIdMakesNoRequest) {
    stub_->clear_requests();
    std::vector<std::string> ids{"foo", "baidu_pc"};
    answer("baidu_pc", StubReply::text(R"({"g": [{"q": "x"}]})"));
    auto results = fetch_source_group_with(*client_, ids, "k");
    EXPECT_EQ(results[0].error(), "未实现的来源：foo");
    EXPECT_EQ(results[1].value(), std::vector<std::string>{"x"});
    // Only the known id reached the stub.
    EXPECT_EQ(stub_->requests().size(), 1u);
    EXPECT_EQ(fetch_source_words("foo", "k").error(), "未实现的来源：foo");
}

TEST_F(SourceFetch, CutCompressedPageGivesNoWords) {
    std::string page = "<p>相关搜索</p>";
    for (int i = 0; i < 100; ++i) page += "<a href='#'>词" + std::to_string(i) + "</a>";
    for (auto encoding : {StubReply::Encoding::gzip, StubReply::Encoding::br}) {
        StubReply whole = StubReply::text(page);
        whole.encoding = encoding;
        StubReply cut = whole;
        // The body is cut after half of the encoded bytes sent, and the fetch must end with the
        // read error.
        cut.fault = StubReply::Fault::cut_body;
        cut.fault_after = cut.sent_body().size() / 2;  // the first links are in this half
        // Clearing first leaves one route for the host, so the next reply is the one answered.
        stub_->set_routes({});
        answer("sm_rel", cut);
        SourceResult r = fetch("sm_rel");
        ASSERT_FALSE(r.ok()) << "words where the page was cut";  // a failure carries no words
        EXPECT_EQ(r.error(), "读取失败");
        stub_->set_routes({});
        answer("sm_rel", whole);
        EXPECT_EQ(fetch("sm_rel").value().size(), 100u);
    }
}

TEST_F(SourceFetch, ResultsKeepStartOrder) {
    // The first source answers last.
    StubReply slow = StubReply::text(R"({"g": [{"q": "slow"}]})");
    // Results are placed by the order of ids, not by the order in which answers arrive.
    slow.delay_ms = 150;
    answer("baidu_pc", slow);
    answer("pdd_sug", StubReply::text(R"({"suggest": ["fast"]})"));
    std::vector<std::string> ids{"baidu_pc", "pdd_sug"};
    auto results = fetch_source_group_with(*client_, ids, "k");
    EXPECT_EQ(results[0].value(), std::vector<std::string>{"slow"});
    EXPECT_EQ(results[1].value(), std::vector<std::string>{"fast"});
}

TEST(SourceConnectionReuse, TwoKeywordsOpenOneConnectionPerHost) {
    HttpsStub stub;
    stub.set_default(StubReply::text("{}"));
    HttpClient client(SOURCE_CLIENT_SETTINGS.routed(stub.routing()));
    auto ids = all_ids();
    for (const char* keyword : {"抖音", "快手"})
        for (const auto& r : fetch_source_group_with(client, ids, keyword)) EXPECT_TRUE(r.ok());
    // 13 sources and two keywords make 26 requests, yet only one connection per host is accepted,
    // so the second round reuses the first round's connections.
    EXPECT_EQ(stub.accepted_connections(), SOURCE_TABLE.size());
}

TEST(SourceGroupConcurrent, ManyCallersShareOneClient) {
    HttpsStub stub;
    StubReply reply = StubReply::text(R"({"suggest": ["w"]})");
    reply.delay_ms = 5;
    stub.set_default(reply);
    HttpClient client(SOURCE_CLIENT_SETTINGS.routed(stub.routing()));
    // Six copies of one id send six requests to one host within a single group.
    std::vector<std::string> ids(6, "pdd_sug");
    std::vector<std::thread> callers;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t)
        callers.emplace_back([&] {
            for (int round = 0; round < 5; ++round)
                for (const auto& r : fetch_source_group_with(client, ids, "k")) good += r.ok() && *r == std::vector<std::string>{"w"};
        });
    for (auto& t : callers) t.join();
    // 8 callers × 5 rounds × 6 ids = 240 results, and each must be ok and hold exactly w.
    EXPECT_EQ(good.load(), 8 * 5 * 6);
}

}  // namespace
}  // namespace lanxi
