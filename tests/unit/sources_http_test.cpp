/*
 * Tests the source HTTP client against an in-process HTTPS stub whose routes map a host and path
 * to a scripted reply: status, headers, encoding, and a fault at a byte offset. Most tests use the
 * suite's shared client with the production settings, and expect_errors routes many cases and
 * fetches them in one get_all call. The checks cover the short failure texts, when time-outs fire,
 * redirects, staying on HTTPS, the body cap, decompression, the headers sent, proxy variables,
 * strict JSON, transport failures, charset detection and parsing of the routing variables.
 */
#include "https_stub.hpp"
#include "https_stub_suite.hpp"
#include "sources/source_http.hpp"
#include "temp_folder.hpp"
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace lanxi {
namespace {

using namespace std::chrono_literals;
using test::HttpsStub;
using test::StubReply;
using Fault = StubReply::Fault;
using Encoding = StubReply::Encoding;
using Clock = std::chrono::steady_clock;

// The source client's settings with other time-outs, sent where `routing` says.
HttpClientSettings with_timeouts(HttpRouting routing, std::chrono::milliseconds request,
                                 std::chrono::milliseconds connect) {
    // Starts from the production settings routed as given, so only the two time-outs differ.
    HttpClientSettings s = SOURCE_CLIENT_SETTINGS.routed(std::move(routing));
    s.request_timeout = request;
    s.connect_timeout = connect;
    return s;
}

constexpr const char* HOST = "www.baidu.com";

std::string url(const std::string& path) { return std::string("https://") + HOST + path; }

StubReply encoded(std::string body, Encoding encoding) {
    StubReply r = StubReply::text(std::move(body));
    r.encoding = encoding;
    return r;
}

// A whole reply whose compressed body is cut in half, Content-Length agreeing.
StubReply cut_in_half(Encoding encoding) {
    std::string body;
    for (int i = 0; i < 400; ++i) body += R"({"q":"词)" + std::to_string(i) + R"("},)";
    StubReply r = encoded("{\"g\":[" + body + "{}]}", encoding);
    r.fault = Fault::cut_body;
    // fault_after is half of sent_body(), the encoded bytes, so the cut falls inside the
    // compressed stream while the announced length still covers all of it.
    r.fault_after = r.sent_body().size() / 2;
    return r;
}

// The same fault after a redirect's own head: the redirect is not the reply.
StubReply redirect_with(Fault fault) {
    // "/never-asked" has no route; one test checks that it is never requested.
    StubReply r = StubReply::redirect("/never-asked");
    r.body = "moved";
    r.fault = fault;
    return r;
}

struct Case {
    const char* path;
    StubReply reply;
    const char* error;
};

// The production time-outs: no case here may come near them.
class SourceHttp : public test::HttpsStubSuite<SOURCE_CLIENT_SETTINGS> {
protected:
    // The stub is shared by the whole suite, so its routes are cleared before each test.
    void SetUp() override { stub_->set_routes({}); }

    static void route(const std::string& path, StubReply reply) { stub_->add_route({HOST, path, std::move(reply)}); }
    static Result<std::string> text(const std::string& path) { return fetch_text(*client_, url(path)); }
    // The failure text, or "<ok>".
    static std::string error_or_ok(const Result<std::string>& r) { return r ? "<ok>" : r.error(); }
    static std::string error_of(const std::string& path) { return error_or_ok(text(path)); }

    // Asks for every case at once through `client`; the error text of each.
    static void expect_errors(HttpClient& client, const std::vector<Case>& cases) {
        std::vector<std::string> urls;
        for (const auto& c : cases) {
            route(c.path, c.reply);
            urls.push_back(url(c.path));
        }
        std::vector<HttpOutcome> outcomes = client.get_all(urls);
        ASSERT_EQ(outcomes.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(error_or_ok(text_from_outcome(std::move(outcomes[i]))), cases[i].error)
                << cases[i].path;
    }
};

TEST_F(SourceHttp, ErrorTexts) {
    StubReply not_gzip = StubReply::text("plain text");
    not_gzip.headers.emplace_back("Content-Encoding", "gzip");
    StubReply unknown_encoding = StubReply::text("data");
    unknown_encoding.headers.emplace_back("Content-Encoding", "compress");
    // A status error reads "HTTP n", and a 302 without Location is such an error rather than a
    // redirect. A reset before the head means unreachable and one after 3 body bytes a read
    // failure. A reset inside a redirect's body counts as unreachable because the redirect is not
    // the reply.
    expect_errors(*client_, {
                                {"/404", StubReply::text("page", 404), "HTTP 404"},
                                {"/500", StubReply::text("", 500), "HTTP 500"},
                                {"/302-nowhere", StubReply::text("", 302), "HTTP 302"},  // no Location
                                {"/reset-early", StubReply::failing(Fault::reset_before_head), "网络不可达"},
                                {"/reset-late", StubReply::failing(Fault::reset_body, 3), "读取失败"},
                                {"/reset-redirect", redirect_with(Fault::reset_body), "网络不可达"},
                                {"/cut-gzip", cut_in_half(Encoding::gzip), "读取失败"},
                                {"/cut-br", cut_in_half(Encoding::br), "读取失败"},
                                {"/not-gzip", not_gzip, "读取失败"},
                                {"/compress", unknown_encoding, "读取失败"},
                            });
}

TEST_F(SourceHttp, ErrorStatusIsAnsweredAtItsHead) {
    // The body never comes: the answer must not wait for the 8-s time-out.
    StubReply stalled_404 = StubReply::failing(Fault::stall_body, 0);
    stalled_404.status = 404;
    StubReply stalled_403 = StubReply::failing(Fault::stall_body, 4);
    stalled_403.status = 403;
    StubReply stalled_302 = StubReply::failing(Fault::stall_body, 0);  // no Location: not followed
    stalled_302.status = 302;
    const auto start = Clock::now();
    expect_errors(*client_, {
                                {"/404-stall", stalled_404, "HTTP 404"},
                                {"/403-stall", stalled_403, "HTTP 403"},
                                {"/302-stall", stalled_302, "HTTP 302"},
                            });
    // Each of the three bodies stalls and would wait for the full time-out; finishing in under
    // half of it shows the status line alone decided the answer.
    EXPECT_LT(Clock::now() - start, SOURCE_REQUEST_TIMEOUT / 2);
}

TEST_F(SourceHttp, TimeOutBeforeTheReplyHead) {
    // No byte of a final head ever comes, so the short time-out always wins.
    HttpClient impatient(with_timeouts(stub_->routing(), 300ms, 300ms));
    StubReply redirect_stall = redirect_with(Fault::stall_body);
    // The redirect's head and 2 body bytes arrive before the stall; its target is never asked for,
    // so the case ends in a time-out.
    redirect_stall.fault_after = 2;
    expect_errors(impatient, {
                                 {"/silent", StubReply::failing(Fault::never_answer), "超时"},
                                 {"/half-head", StubReply::failing(Fault::stall_in_head), "超时"},
                                 {"/redirect-stall", redirect_stall, "超时"},
                             });
    for (const auto& r : stub_->requests()) EXPECT_NE(r.target, "/never-asked");
}

TEST_F(SourceHttp, BodyThatStallsAfterTheHeadIsAReadFailure) {
    // The head comes at once; the whole-request time-out then runs out in the body.
    StubReply zipped = StubReply::failing(Fault::stall_body, 8, std::string(5000, 'z'));
    zipped.encoding = Encoding::gzip;
    // The production client waits out its whole-request time-out here, and because the head
    // already came the text is a read failure, not "超时".
    expect_errors(*client_, {
                                {"/stall", StubReply::failing(Fault::stall_body, 3), "读取失败"},
                                {"/stall-at-once", StubReply::failing(Fault::stall_body, 0), "读取失败"},
                                {"/stall-gzip", zipped, "读取失败"},
                            });
}

TEST_F(SourceHttp, EveryRequestStaysOnHttps) {
    const std::string words = R"({"g":[{"q":"明文词"}]})";
    stub_->add_route({HOST, "/plain", StubReply::text(words)});
    route("/to-http", StubReply::redirect("http://www.baidu.com/plain"));
    route("/to-ftp", StubReply::redirect("ftp://www.baidu.com/plain", 301));
    route("/to-https", StubReply::redirect("https://www.baidu.com/plain", 307));
    EXPECT_EQ(error_of("/to-http"), "网络不可达");
    EXPECT_EQ(error_of("/to-ftp"), "网络不可达");
    EXPECT_EQ(error_or_ok(fetch_text(*client_, "http://www.baidu.com/plain")), "网络不可达");
    EXPECT_EQ(error_or_ok(fetch_text(*client_, "ftp://www.baidu.com/plain")), "网络不可达");
    EXPECT_EQ(text("/to-https").value(), words);
    // No connection ever reached the stub's plain HTTP or plain TCP listener, so the http and ftp
    // redirects and URLs were refused before dialling.
    EXPECT_EQ(stub_->plain_http_connections(), 0u);
    EXPECT_EQ(stub_->plain_tcp_connections(), 0u);
    // Both would have answered: the words over plain HTTP, a greeting over TCP.
    EXPECT_NE(test::plain_exchange(stub_->plain_http_port(),
                                   "GET /plain HTTP/1.1\r\nHost: www.baidu.com\r\nConnection: close\r\n\r\n")
                  .find(words),
              std::string::npos);
    EXPECT_TRUE(test::plain_exchange(stub_->plain_tcp_port(), "QUIT\r\n").starts_with("220 "));
}

TEST_F(SourceHttp, RedirectsAreFollowedUpToTen) {
    // Routes "/r0" to "/r10" each redirect to the next and "/r11" ends it, so "/r1" takes ten
    // redirects and "/r0" eleven, one past the limit.
    for (int i = 0; i < 11; ++i) route("/r" + std::to_string(i), StubReply::redirect("/r" + std::to_string(i + 1)));
    route("/r11", StubReply::text("end"));
    route("/other", StubReply::redirect("https://m.baidu.com/target", 301));
    stub_->add_route({"m.baidu.com", "/target", StubReply::text("moved")});
    EXPECT_EQ(text("/r1").value(), "end");  // ten redirects
    EXPECT_EQ(error_of("/r0"), "网络不可达");  // eleven
    EXPECT_EQ(text("/other").value(), "moved");
    // Servers often send a page with a redirect; it is neither read nor refused.
    StubReply with_page = StubReply::redirect("/r11", 302);
    // A 64 KiB page in the redirect; the request must still succeed with the target's body.
    with_page.body = std::string(64 * 1024, 'p');
    route("/with-page", with_page);
    Result<std::string> followed = text("/with-page");
    EXPECT_EQ(error_or_ok(followed), "<ok>");
    EXPECT_EQ(followed.value(), "end");
}

TEST_F(SourceHttp, NoContentIsEmptyTextButNoJson) {
    route("/204", StubReply::text("", 204));
    Result<std::string> t = text("/204");
    EXPECT_TRUE(t.ok());
    EXPECT_EQ(t.value(), "");
    // A 204 is a success with empty text, but empty text is no JSON.
    EXPECT_EQ(fetch_json(*client_, url("/204")).error(), "返回不是 JSON");
}

TEST_F(SourceHttp, BodyCapCountsDecodedBytes) {
    struct CapCase {
        const char* path;
        StubReply reply;
        const char* error;  // null: the whole body arrives
    };
    // Exactly MAX_SOURCE_BODY bytes passes and one more fails whether the body is plain, gzip or
    // brotli, so the cap counts bytes after decoding.
    const std::string exact(MAX_SOURCE_BODY, 'a');
    const std::string over(MAX_SOURCE_BODY + 1, 'b');
    const std::vector<CapCase> cases = {
        {"/exact", StubReply::text(exact), nullptr},
        {"/exact-gzip", encoded(exact, Encoding::gzip), nullptr},
        {"/exact-br", encoded(exact, Encoding::br), nullptr},
        {"/over", StubReply::text(over), "响应过大"},
        {"/over-gzip", encoded(over, Encoding::gzip), "响应过大"},
        {"/over-br", encoded(over, Encoding::br), "响应过大"},
        // A small body that would unpack to 16 MiB stops at the cap.
        {"/bomb", encoded(std::string(16u << 20, '\0'), Encoding::gzip), "响应过大"},
    };
    for (const auto& c : cases) {
        route(c.path, c.reply);
        Result<std::string> t = text(c.path);
        if (c.error) {
            EXPECT_EQ(error_or_ok(t), c.error) << c.path;
        } else {
            EXPECT_TRUE(t.ok()) << c.path << ": " << t.error();
            EXPECT_EQ(t.value().size(), MAX_SOURCE_BODY) << c.path;
        }
    }
}

TEST_F(SourceHttp, CompressedBodiesAreDecoded) {
    std::string long_text;
    for (int i = 0; i < 20000; ++i) long_text += "抖音" + std::to_string(i) + ",";
    for (const std::string& body : {std::string("{\"g\":[\"抖音\"]}"), long_text}) {
        for (auto enc : {Encoding::gzip, Encoding::br}) {
            // set_routes replaces every route, so "/c" always serves the current body and
            // encoding.
            stub_->set_routes({{HOST, "/c", encoded(body, enc)}});
            Result<std::string> t = text("/c");
            EXPECT_TRUE(t.ok()) << t.error();
            EXPECT_EQ(t.value(), body);
        }
    }
}

TEST_F(SourceHttp, SendsOnlyTheClientsOwnHeaders) {
    StubReply r = StubReply::text("ok");
    // Set-Cookie on each reply while neither request may carry a Cookie header, so nothing a reply
    // sets is sent back.
    r.headers.emplace_back("Set-Cookie", "sid=1; Path=/");
    route("/h", r);
    stub_->clear_requests();
    ASSERT_TRUE(text("/h").ok());
    ASSERT_TRUE(text("/h").ok());
    auto reqs = stub_->requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& req : reqs) {
        EXPECT_EQ(req.header("user-agent"), SOURCE_USER_AGENT);
        EXPECT_EQ(req.header("accept-encoding"), "gzip, br");
        EXPECT_EQ(req.header("cookie"), "");
        EXPECT_EQ(req.header("referer"), "");
        EXPECT_EQ(req.host, HOST);
    }
    // Pins the exact length of the user agent string.
    EXPECT_EQ(SOURCE_USER_AGENT.size(), 111u);
}

TEST_F(SourceHttp, ProxyVariablesAreIgnored) {
    route("/p", StubReply::text("direct"));
    // EnvGuard restores both variables when the test ends; the direct reply shows that neither
    // proxy was used.
    const testing::EnvGuard proxies({"https_proxy", "HTTPS_PROXY"});
    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    Result<std::string> t = text("/p");
    EXPECT_EQ(t.value(), "direct");
}

TEST_F(SourceHttp, JsonNeedsExactlyOneValue) {
    // Surrounding whitespace is accepted; trailing text, a byte-order mark and MAX_SOURCE_BODY
    // opening brackets are each refused with the same text.
    route("/one", StubReply::text(" [1, 2] "));
    route("/trailing", StubReply::text("[1, 2] x"));
    route("/bom", StubReply::text("\xEF\xBB\xBF[1]"));
    route("/deep", StubReply::text(std::string(MAX_SOURCE_BODY, '[')));
    Result<Json> one = fetch_json(*client_, url("/one"));
    EXPECT_TRUE(one.ok());
    EXPECT_EQ(one.value(), Json::parse("[1,2]"));
    for (const char* path : {"/trailing", "/bom", "/deep"})
        EXPECT_EQ(fetch_json(*client_, url(path)).error(), "返回不是 JSON") << path;
}

TEST(SourceHttpTransport, UnreachableAndUntrustedServers) {
    HttpsStub stub;
    HttpsStub stranger;  // signed by another CA
    HttpRouting refused{{"::127.0.0.1:9"}, stub.ca_file().string()};
    HttpRouting untrusted{{stranger.connect_to()}, stub.ca_file().string()};
    HttpClient refused_client(SOURCE_CLIENT_SETTINGS.routed(refused));
    HttpClient untrusted_client(SOURCE_CLIENT_SETTINGS.routed(untrusted));
    // A refused connection, a server signed by a CA the client was not given, and a string that is
    // no URL all read as unreachable.
    EXPECT_EQ(fetch_text(refused_client, url("/")).error(), "网络不可达");
    EXPECT_EQ(fetch_text(untrusted_client, url("/")).error(), "网络不可达");
    EXPECT_EQ(fetch_text(refused_client, "not an address").error(), "网络不可达");
}

TEST(SourceHttpTransport, HandshakeThatNeverStartsIsATimeout) {
    HttpsStub::Options options;
    options.stall_handshake = true;
    HttpsStub stub(options);
    // A whole-request time-out far past the connect one: ending near the
    // connect time-out shows which of the two ran out.
    HttpClient client(with_timeouts(stub.routing(), 120s, 300ms));
    auto start = Clock::now();
    EXPECT_EQ(fetch_text(client, url("/")).error(), "超时");
    // Ending well under 60 s, against a 120 s whole-request limit, shows that the 300 ms connect
    // time-out also covers a handshake that never starts.
    EXPECT_LT(Clock::now() - start, 60s);
}

TEST(SourceReplyDecoding, Table) {
    struct DecodeCase {
        std::string body;
        std::string text;
    };
    // A UTF-16 byte-order mark selects UTF-16 in either byte order, and invalid UTF-8 without a
    // mark is read as GB18030.
    const std::vector<DecodeCase> cases = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"抖音", "抖音"},
        {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},                 // valid UTF-8 keeps its mark
        {"\xEF\xBB\xBF" "a\xFF" "b", "a\xEF\xBF\xBD" "b"},     // mark chooses UTF-8 for the rest
        {std::string("\xFF\xFE\x41\x00", 4), "A"},
        {std::string("\xFE\xFF\x00\x41", 4), "A"},
        {"\xC4\xE3\xBA\xC3", "你好"},                          // GB18030
    };
    for (const auto& c : cases) EXPECT_EQ(decode_detected(c.body), c.text) << ::testing::PrintToString(c.body);
}

}  // namespace
}  // namespace lanxi

namespace lanxi {
namespace {

TEST(HttpRoutingVariables, Parse) {
    EXPECT_TRUE(parse_http_routing(nullptr, nullptr).connect_to.empty());
    EXPECT_EQ(parse_http_routing(nullptr, nullptr).ca_file, "");
    // Items are split on commas and trimmed of spaces, and empty items are dropped; null inputs
    // give no routes and an empty CA file.
    HttpRouting r = parse_http_routing("::127.0.0.1:8443, www.baidu.com:443:127.0.0.1:9,,", "/tmp/ca.pem");
    EXPECT_EQ(r.connect_to, (std::vector<std::string>{"::127.0.0.1:8443", "www.baidu.com:443:127.0.0.1:9"}));
    EXPECT_EQ(r.ca_file, "/tmp/ca.pem");
}

}  // namespace
}  // namespace lanxi
