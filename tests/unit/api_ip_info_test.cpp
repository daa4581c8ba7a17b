/*
 * Tests the public-address lookup against a local HTTPS stub. Each case installs routes on the
 * stub, runs the fetch through a client and compares the compact JSON it renders. Every lookup
 * expected to fail is compared with the single FAILED object, so refused bodies, redirects and
 * transport errors are all judged by one string. Further tests check that redirects off HTTPS are
 * not followed, that no user-agent header is sent, and how the size-bounded body reader treats its
 * limit, bad bytes and resets. The last test drives the command itself: it answers through its
 * reply channel, using routing read from the environment.
 */
#include "api/ip_info.hpp"
#include "commands/info_commands.hpp"
#include "https_stub.hpp"
#include "https_stub_suite.hpp"
#include "mining/app_handle.hpp"
#include "platform/desktop.hpp"
#include "platform/threads.hpp"

#include "fake_desktop.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <memory>

#include <future>

namespace lanxi {
namespace {

using namespace std::chrono_literals;
using test::HttpsStub;
using test::StubReply;

// Only the stub routes this host, so the lookups reach the stub and not the network.
constexpr const char* URL = "https://api.ipify.org/";

class IpLookup : public test::HttpsStubSuite<API_CLIENT_SETTINGS> {
protected:
    // Static, so it uses the suite's shared stub_ and client_. Each call replaces every route, so
    // only the one reply given can answer.
    static std::string lookup(StubReply reply) {
        stub_->set_routes({{"api.ipify.org", "/", std::move(reply)}});
        return to_compact(ip_info_json(fetch_ip_info_with(*client_, URL)));
    }
};

// The JSON expected whenever a lookup fails: keys in this order, an empty ip and ok false.
constexpr const char* FAILED = R"({"count":0,"ip":"","ok":false})";

TEST_F(IpLookup, EchoReplies) {
    struct Case {
        StubReply reply;
        std::string expected;
    };
    // With the ip64 + "1" case below, this shows that 64 characters is the longest body accepted
    // and 65 is refused.
    std::string ip64(64, '1');
    StubReply zipped = StubReply::text("10.0.0.1");
    zipped.encoding = StubReply::Encoding::br;
    // Cut short, a compressed address could decode to a shorter one.
    StubReply cut = StubReply::text("203.0.113.77\n" + std::string(2000, ' '));
    // Padded with 2000 spaces, the address sits early in the stream, where it can decode before
    // the stream's end.
    cut.encoding = StubReply::Encoding::gzip;
    cut.fault = StubReply::Fault::cut_body;
    // Ends the body 9 bytes before the end of what would be sent. The expected FAILED shows that a
    // stream ended early is refused instead of giving whatever text decoded.
    cut.fault_after = cut.sent_body().size() - 9;
    const std::vector<Case> cases = {
        {StubReply::text("203.0.113.7\n"), R"({"count":0,"ip":"203.0.113.7","ok":true})"},
        {StubReply::text("<html>203.0.113.7</html>"), FAILED},
        {StubReply::text(ip64), R"({"count":0,"ip":")" + ip64 + R"(","ok":true})"},
        {StubReply::text(ip64 + "1"), FAILED},
        {StubReply::text(""), FAILED},
        {StubReply::text(" \n\t "), FAILED},
        {StubReply::text("2001:db8::1", 500), R"({"count":0,"ip":"2001:db8::1","ok":true})"},
        {StubReply::text(std::string(MAX_API_BODY + 1, '1')), FAILED},
        {zipped, R"({"count":0,"ip":"10.0.0.1","ok":true})"},
        {cut, FAILED},
    };
    // The first 40 characters of the body name the failing case in the output.
    for (const auto& c : cases) EXPECT_EQ(lookup(c.reply), c.expected) << c.reply.body.substr(0, 40);
}

TEST_F(IpLookup, NothingIsAskedOffHttps) {
    // Two routes lead off HTTPS, one to plain HTTP and one to another scheme. The third route
    // answers only over plain HTTP.
    stub_->set_routes({{"api.ipify.org", "/", StubReply::redirect("http://api.ipify.org/plain")},
                       {"api.ipify.org", "/ftp", StubReply::redirect("ftp://api.ipify.org/plain", 301)},
                       {"api.ipify.org", "/plain", StubReply::text("198.51.100.7")}});
    for (const char* address : {URL, "https://api.ipify.org/ftp", "http://api.ipify.org/plain"})
        EXPECT_EQ(to_compact(ip_info_json(fetch_ip_info_with(*client_, address))), FAILED) << address;
    // Zero plain connections shows that the redirect was refused before anything was dialled, not
    // dialled and then dropped.
    EXPECT_EQ(stub_->plain_http_connections(), 0u);
    EXPECT_EQ(stub_->plain_tcp_connections(), 0u);
    // Over plain HTTP the address was there to be had.
    EXPECT_NE(test::plain_exchange(stub_->plain_http_port(),
                                   "GET /plain HTTP/1.1\r\nHost: api.ipify.org\r\nConnection: close\r\n\r\n")
                  .find("198.51.100.7"),
              std::string::npos);
}

TEST_F(IpLookup, SendsNoUserAgent) {
    // Clears requests left by earlier tests, so that exactly one request counts.
    stub_->clear_requests();
    lookup(StubReply::text("1.2.3.4"));
    auto reqs = stub_->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("user-agent"), "");
}

TEST_F(IpLookup, BodyReader) {
    stub_->set_routes({{"api.ipify.org", "/exact", StubReply::text(std::string(MAX_API_BODY, 'x'))},
                       {"api.ipify.org", "/over", StubReply::text(std::string(MAX_API_BODY + 1, 'x'))},
                       {"api.ipify.org", "/bad", StubReply::text("a\xFF" "b")}});
    // A body of exactly MAX_API_BODY bytes is still read whole. One byte more gives an error
    // instead of a value.
    EXPECT_EQ(read_body_text(client_->get("https://api.ipify.org/exact")).value().size(), MAX_API_BODY);
    EXPECT_EQ(read_body_text(client_->get("https://api.ipify.org/over")).error(), "响应体过大");
    // The stray byte 0xFF becomes U+FFFD (EF BF BD in UTF-8), and the bytes around it are kept.
    EXPECT_EQ(read_body_text(client_->get("https://api.ipify.org/bad")).value(), "a\xEF\xBF\xBD" "b");
    StubReply reset = StubReply::text("0123456789");
    reset.fault = StubReply::Fault::reset_body;
    // The connection is reset after 2 body bytes. The expected error keeps its fixed prefix with
    // the transport's reason after it.
    reset.fault_after = 2;
    stub_->set_routes({{"api.ipify.org", "/reset", reset}});
    Result<std::string> cut = read_body_text(client_->get("https://api.ipify.org/reset"));
    ASSERT_FALSE(cut.ok());
    EXPECT_TRUE(cut.error().starts_with("读取响应失败：")) << cut.error();
}

TEST(IpLookupTransport, NoServerGivesTheFailureReply) {
    // Routes the host to an address where no stub listens; the expected result is the usual
    // failure reply, not a thrown error.
    HttpClient client(API_CLIENT_SETTINGS.routed(HttpRouting{{"::127.0.0.1:9"}, {}}));
    EXPECT_EQ(to_compact(ip_info_json(fetch_ip_info_with(client, URL))), FAILED);
}

// Drops events and returns no group results. spawn still runs the task on a detached thread, so
// the command's work really happens off the calling thread.
class NullHandle : public AppHandle {
public:
    void emit(std::string_view, std::string) override {}
    void spawn(std::function<void()> task) override { spawn_detached(std::move(task)); }
    std::vector<SourceResult> fetch_group(std::span<const std::string>, const std::string&) override { return {}; }
};
// The production path: the process's client, routed by the environment.
TEST(IpLookupCommand, AnswersFromATaskThroughTheRoutedClient) {
    HttpsStub stub;
    // Only the identity's echo address answers.
    const std::string echo = app_identity().ip_echo_url;
    const std::string host = echo.substr(8, echo.find('/', 8) - 8);
    ASSERT_TRUE(echo.starts_with("https://")) << echo;
    // Any other path gets a 404 and a different address, so a request sent to the wrong path shows
    // up as a wrong ip.
    stub.set_default(StubReply::text("192.0.2.99", 404));
    stub.add_route({host, echo.substr(8 + host.size()), StubReply::text("198.51.100.2\n")});
    // Both variables go back to their earlier values, or are unset, when the test ends.
    const testing::EnvGuard routing_env({"LANXI_CONNECT_TO", "LANXI_CA_FILE"});
    ::setenv("LANXI_CONNECT_TO", stub.connect_to().c_str(), 1);
    ::setenv("LANXI_CA_FILE", stub.ca_file().c_str(), 1);
    // The skip message shows that routing is read once per process. If it was read before these
    // variables were set, the stub cannot be reached and the test cannot judge anything.
    if (process_http_routing().connect_to != std::vector<std::string>{stub.connect_to()})
        GTEST_SKIP() << "routing was read earlier in this process";
    NullHandle app;
    testing::NoDialogs dialogs;
    testing::NoOpener opener;
    AppServices services{app, dialogs, opener};
    // Set once, either by the reply or by the rejection. The "rejected: " prefix makes a rejection
    // fail the equality below.
    std::promise<std::string> answer;
    CommandCall call{"fetch_ip_info", Json::object(),
                     std::make_shared<ReplyChannel>([&](const Json& v) { answer.set_value(to_compact(v)); },
                                                    [&](const std::string& e) { answer.set_value("rejected: " + e); })};
    cmd_fetch_ip_info(call, services);
    auto result = answer.get_future();
    // Far past the client's own 10-s bound: only a lookup that never answers misses it.
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(result.get(), R"({"count":0,"ip":"198.51.100.2","ok":true})");
    // Exactly one request reached the stub, so the command made no retry and no second lookup.
    EXPECT_EQ(stub.requests().size(), 1u);
}

}  // namespace
}  // namespace lanxi
