// The benchmarks' latency stub: the body for the Host asked (or made from the
// request), never before the latency, over kept-alive connections.
#include "latency_stub.hpp"
#include "https_stub.hpp"
#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace lanxi {
namespace {

using namespace std::chrono_literals;

// Two URLs name the same host, one with an explicit :443, so both get that host's body.
TEST(LatencyStub, AnswersByHostAfterTheLatency) {
    test::LatencyStub stub(test::HttpsStub::default_hosts());
    // The host match ignores case. Hosts not in the map get "other", and every reply waits at
    // least 30 ms.
    stub.set_replies({{"WWW.baidu.com", "baidu"}}, "other", 30ms);
    HttpClientSettings settings;
    settings.routing = stub.routing();
    HttpClient client(settings);
    const std::string urls[] = {"https://www.baidu.com/sugrec?wd=a", "https://api.bing.com/osjson.aspx",
                                "https://www.baidu.com:443/x"};
    // Both rounds must see the latency and the same bodies. The second round must also open no new
    // connections.
    for (int round = 0; round < 2; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const auto outcomes = client.get_all(urls);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
        ASSERT_EQ(outcomes.size(), 3u);
        EXPECT_EQ(outcomes[0].body, "baidu");
        EXPECT_EQ(outcomes[1].body, "other");
        EXPECT_EQ(outcomes[2].body, "baidu");
        for (const auto& o : outcomes) EXPECT_EQ(o.status, 200);
    }
    EXPECT_EQ(stub.accepted_connections(), 3u);  // the second round reuses them
}

TEST(LatencyStub, MakesEachBodyFromItsRequest) {
    test::LatencyStub stub(test::HttpsStub::default_hosts());
    // The maker is given the lower-cased host, the raw target and the percent-decoded wd value, as
    // the expected bodies show.
    stub.set_reply_maker([](const test::StubRequest& r) { return r.host + " " + r.target + " " + r.query("wd"); },
                         1ms);
    HttpClientSettings settings;
    settings.routing = stub.routing();
    HttpClient client(settings);
    const std::string urls[] = {"https://www.baidu.com/sugrec?wd=%E7%A7%8D%E5%AD%90", "https://API.bing.com/o?wd=b"};
    const auto outcomes = client.get_all(urls);
    ASSERT_EQ(outcomes.size(), 2u);
    // The target keeps its percent-encoding, while query("wd") gives the decoded text.
    EXPECT_EQ(outcomes[0].body, "www.baidu.com /sugrec?wd=%E7%A7%8D%E5%AD%90 种子");
    EXPECT_EQ(outcomes[1].body, "api.bing.com /o?wd=b b");
}

}  // namespace
}  // namespace lanxi
