// One client shared by callers that wait at the same time: whichever drives
// the transfers, every caller gets its own replies, and none is left waiting.
// The stub holds replies until the test lets them go, so each order below is
// the one under test however fast the machine is.
#include "https_stub.hpp"
#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace lanxi {
namespace {

using namespace std::chrono_literals;
using test::HttpsStub;
using test::StubReply;

const std::string HOST = "www.baidu.com";

std::string url(const std::string& path) { return "https://" + HOST + path; }

StubReply held(std::string body, std::string gate) {
    StubReply r = StubReply::text(std::move(body));
    r.hold = std::move(gate);
    return r;
}

// Nothing here may time out: the production time-outs of the source client.
HttpClientSettings settings_for(const HttpsStub& stub) {
    HttpClientSettings s;
    s.request_timeout = 8000ms;
    s.connect_timeout = 5000ms;
    s.routing = stub.routing();
    return s;
}

// Until the stub has read `count` requests; false if that takes absurdly long.
bool wait_for_requests(const HttpsStub& stub, std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        if (stub.requests().size() >= count) return true;
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
}

class HttpClientConcurrent : public ::testing::Test {
protected:
    void SetUp() override {
        stub_.add_route({HOST, "/first", held("first", "first")});
        stub_.add_route({HOST, "/second", held("second", "second")});
        stub_.add_route({HOST, "/quick", StubReply::text("quick")});
        stub_.add_route({HOST, "/silent", StubReply::failing(StubReply::Fault::never_answer)});
    }
    HttpsStub stub_;
};

TEST_F(HttpClientConcurrent, CallerLeftWaitingTakesOverTheTransfers) {
    HttpClient client(settings_for(stub_));
    // The first caller drives; the second one's request goes out with it.
    std::thread first([&] { EXPECT_EQ(client.get(url("/first")).body, "first"); });
    ASSERT_TRUE(wait_for_requests(stub_, 1));
    HttpOutcome second;
    std::thread second_caller([&] { second = client.get(url("/second")); });
    ASSERT_TRUE(wait_for_requests(stub_, 2));
    // The driver leaves with its reply while the second request is still out.
    stub_.release("first");
    first.join();
    stub_.release("second");
    second_caller.join();
    EXPECT_EQ(second.stage, HttpOutcome::Stage::complete);
    EXPECT_EQ(second.body, "second");
}

TEST_F(HttpClientConcurrent, ShortBatchIsNotHeldBehindALongOne) {
    HttpClient client(settings_for(stub_));
    std::atomic<bool> long_done{false};
    std::thread long_caller([&] {
        EXPECT_EQ(client.get(url("/first")).body, "first");
        long_done = true;
    });
    ASSERT_TRUE(wait_for_requests(stub_, 1));
    const std::string urls[] = {url("/quick"), url("/quick")};
    for (const auto& o : client.get_all(urls)) EXPECT_EQ(o.body, "quick");
    EXPECT_FALSE(long_done.load());
    stub_.release("first");
    long_caller.join();
    EXPECT_TRUE(long_done.load());
}

TEST_F(HttpClientConcurrent, DestroyingTheClientFailsWhatIsStillWaiting) {
    auto client = std::make_unique<HttpClient>(settings_for(stub_));
    HttpClient* shared = client.get();
    HttpOutcome waiting;
    std::thread caller([&] { waiting = shared->get(url("/silent")); });
    ASSERT_TRUE(wait_for_requests(stub_, 1));
    client.reset();
    caller.join();
    EXPECT_EQ(waiting.stage, HttpOutcome::Stage::before_head);
    EXPECT_EQ(waiting.error, "the HTTP client was shut down");
}

}  // namespace
}  // namespace lanxi
