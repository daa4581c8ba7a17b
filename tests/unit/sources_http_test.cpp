#include "https_stub.hpp"
#include "sources/source_http.hpp"
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <memory>

#include <chrono>
#include <cstdlib>

namespace lanxi {
namespace {

using namespace std::chrono_literals;
using test::HttpsStub;
using test::StubReply;
using test::StubRoute;
using Fault = StubReply::Fault;

constexpr const char* HOST = "www.baidu.com";

std::string url(const std::string& path) { return std::string("https://") + HOST + path; }

StubReply faulty(Fault fault, std::size_t after = 0, std::string body = "0123456789") {
    StubReply r = StubReply::text(std::move(body));
    r.fault = fault;
    r.fault_after = after;
    return r;
}

class SourceHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stub_ = std::make_unique<HttpsStub>();
        client_ = std::make_unique<HttpClient>(source_client_settings(600ms, 400ms, stub_->routing()));
    }
    static void TearDownTestSuite() {
        client_.reset();
        stub_.reset();
    }
    void SetUp() override { stub_->set_routes({}); }

    static void route(const std::string& path, StubReply reply) { stub_->add_route({HOST, path, std::move(reply)}); }
    static TextResult text(const std::string& path) { return fetch_text(*client_, url(path)); }
    static std::string error_of(const std::string& path) { return text(path).error.value_or("<ok>"); }

    static inline std::unique_ptr<HttpsStub> stub_;
    static inline std::unique_ptr<HttpClient> client_;
};

TEST_F(SourceHttp, ErrorTexts) {
    struct Case {
        const char* path;
        StubReply reply;
        const char* error;
    };
    StubReply delayed = StubReply::text("late");
    delayed.delay_ms = 2000;
    StubReply refused_stall = faulty(Fault::stall_body, 0);
    refused_stall.status = 403;  // the status decides before any body is read
    const std::vector<Case> cases = {
        {"/404", StubReply::text("page", 404), "HTTP 404"},
        {"/500", StubReply::text("", 500), "HTTP 500"},
        {"/403-stall", refused_stall, "HTTP 403"},
        {"/silent", faulty(Fault::never_answer), "超时"},
        {"/late", delayed, "超时"},
        {"/reset-early", faulty(Fault::reset_before_head), "网络不可达"},
        {"/stall", faulty(Fault::stall_body, 3), "读取失败"},
        {"/stall-at-once", faulty(Fault::stall_body, 0), "读取失败"},
        {"/reset-late", faulty(Fault::reset_body, 3), "读取失败"},
    };
    std::vector<std::string> urls;
    for (const auto& c : cases) {
        route(c.path, c.reply);
        urls.push_back(url(c.path));
    }
    // All at once: the slow cases share one time-out.
    std::vector<HttpOutcome> outcomes = client_->get_all(urls);
    ASSERT_EQ(outcomes.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(text_from_outcome(std::move(outcomes[i])).error.value_or("<ok>"), cases[i].error) << cases[i].path;
}

TEST_F(SourceHttp, RedirectsAreFollowedUpToTen) {
    for (int i = 0; i < 11; ++i) route("/r" + std::to_string(i), StubReply::redirect("/r" + std::to_string(i + 1)));
    route("/r11", StubReply::text("end"));
    route("/other", StubReply::redirect("https://m.baidu.com/target", 301));
    stub_->add_route({"m.baidu.com", "/target", StubReply::text("moved")});
    EXPECT_EQ(text("/r1").text, "end");  // ten redirects
    EXPECT_EQ(error_of("/r0"), "网络不可达");  // eleven
    EXPECT_EQ(text("/other").text, "moved");
    // Servers often send a page with a redirect; it is neither read nor refused.
    StubReply with_page = StubReply::redirect("/r11", 302);
    with_page.body = std::string(64 * 1024, 'p');
    route("/with-page", with_page);
    TextResult followed = text("/with-page");
    EXPECT_EQ(followed.error.value_or("<ok>"), "<ok>");
    EXPECT_EQ(followed.text, "end");
}

TEST_F(SourceHttp, NoContentIsEmptyTextButNoJson) {
    route("/204", StubReply::text("", 204));
    TextResult t = text("/204");
    EXPECT_FALSE(t.error);
    EXPECT_EQ(t.text, "");
    EXPECT_EQ(fetch_json(*client_, url("/204")).error.value_or(""), "返回不是 JSON");
}

TEST_F(SourceHttp, BodyCapCountsDecodedBytes) {
    route("/exact", StubReply::text(std::string(MAX_SOURCE_BODY, 'a')));
    route("/over", StubReply::text(std::string(MAX_SOURCE_BODY + 1, 'a')));
    StubReply zipped = StubReply::text(std::string(MAX_SOURCE_BODY + 1, 'b'));
    zipped.encoding = StubReply::Encoding::gzip;
    route("/zipped-over", zipped);
    EXPECT_EQ(text("/exact").text.size(), MAX_SOURCE_BODY);
    EXPECT_EQ(error_of("/over"), "响应过大");
    EXPECT_EQ(error_of("/zipped-over"), "响应过大");
}

TEST_F(SourceHttp, CompressedBodiesAreDecoded) {
    for (auto enc : {StubReply::Encoding::gzip, StubReply::Encoding::br}) {
        StubReply r = StubReply::text("{\"g\":[\"抖音\"]}");
        r.encoding = enc;
        stub_->set_routes({{HOST, "/c", r}});
        TextResult t = text("/c");
        EXPECT_FALSE(t.error);
        EXPECT_EQ(t.text, "{\"g\":[\"抖音\"]}");
    }
}

TEST_F(SourceHttp, SendsOnlyTheClientsOwnHeaders) {
    StubReply r = StubReply::text("ok");
    r.headers.emplace_back("Set-Cookie", "sid=1; Path=/");
    route("/h", r);
    stub_->clear_requests();
    ASSERT_FALSE(text("/h").error);
    ASSERT_FALSE(text("/h").error);
    auto reqs = stub_->requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& req : reqs) {
        EXPECT_EQ(req.header("user-agent"), SOURCE_USER_AGENT);
        EXPECT_EQ(req.header("accept-encoding"), "gzip, br");
        EXPECT_EQ(req.header("cookie"), "");
        EXPECT_EQ(req.header("referer"), "");
        EXPECT_EQ(req.host, HOST);
    }
    EXPECT_EQ(SOURCE_USER_AGENT.size(), 111u);
}

TEST_F(SourceHttp, ProxyVariablesAreIgnored) {
    route("/p", StubReply::text("direct"));
    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    TextResult t = text("/p");
    ::unsetenv("https_proxy");
    ::unsetenv("HTTPS_PROXY");
    EXPECT_EQ(t.text, "direct");
}

TEST_F(SourceHttp, JsonNeedsExactlyOneValue) {
    route("/one", StubReply::text(" [1, 2] "));
    route("/trailing", StubReply::text("[1, 2] x"));
    route("/bom", StubReply::text("\xEF\xBB\xBF[1]"));
    route("/deep", StubReply::text(std::string(MAX_SOURCE_BODY, '[')));
    JsonResult one = fetch_json(*client_, url("/one"));
    EXPECT_FALSE(one.error);
    EXPECT_EQ(one.value, Json::parse("[1,2]"));
    for (const char* path : {"/trailing", "/bom", "/deep"})
        EXPECT_EQ(fetch_json(*client_, url(path)).error.value_or(""), "返回不是 JSON") << path;
}

TEST(SourceHttpTransport, UnreachableAndUntrustedServers) {
    HttpsStub stub;
    HttpsStub stranger;  // signed by another CA
    HttpRouting refused{{"::127.0.0.1:9"}, stub.ca_file().string()};
    HttpRouting untrusted{{stranger.connect_to()}, stub.ca_file().string()};
    HttpClient refused_client(source_client_settings(600ms, 400ms, refused));
    HttpClient untrusted_client(source_client_settings(600ms, 400ms, untrusted));
    EXPECT_EQ(fetch_text(refused_client, url("/")).error.value_or(""), "网络不可达");
    EXPECT_EQ(fetch_text(untrusted_client, url("/")).error.value_or(""), "网络不可达");
    EXPECT_EQ(fetch_text(refused_client, "not an address").error.value_or(""), "网络不可达");
}

TEST(SourceHttpTransport, HandshakeThatNeverStartsIsATimeout) {
    HttpsStub::Options options;
    options.stall_handshake = true;
    HttpsStub stub(options);
    HttpClient client(source_client_settings(2000ms, 300ms, stub.routing()));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch_text(client, url("/")).error.value_or(""), "超时");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);  // the connect time-out, not the whole one
}

TEST(SourceReplyDecoding, Table) {
    struct Case {
        std::string body;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"抖音", "抖音"},
        {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},                 // valid UTF-8 keeps its mark
        {"\xEF\xBB\xBF" "a\xFF" "b", "a\xEF\xBF\xBD" "b"},     // mark chooses UTF-8 for the rest
        {std::string("\xFF\xFE\x41\x00", 4), "A"},
        {std::string("\xFE\xFF\x00\x41", 4), "A"},
        {"\xC4\xE3\xBA\xC3", "你好"},                          // GB18030
    };
    for (const auto& c : cases) EXPECT_EQ(decode_detected(c.body), c.text) << testing::PrintToString(c.body);
}

}  // namespace
}  // namespace lanxi

namespace lanxi {
namespace {

TEST(HttpRoutingVariables, Parse) {
    EXPECT_TRUE(parse_http_routing(nullptr, nullptr).connect_to.empty());
    EXPECT_EQ(parse_http_routing(nullptr, nullptr).ca_file, "");
    HttpRouting r = parse_http_routing("::127.0.0.1:8443, www.baidu.com:443:127.0.0.1:9,,", "/tmp/ca.pem");
    EXPECT_EQ(r.connect_to, (std::vector<std::string>{"::127.0.0.1:8443", "www.baidu.com:443:127.0.0.1:9"}));
    EXPECT_EQ(r.ca_file, "/tmp/ca.pem");
}

}  // namespace
}  // namespace lanxi
