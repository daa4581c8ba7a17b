// One client shared by callers that wait at the same time: whichever drives
// the transfers, every caller gets its own replies, and none is left waiting.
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

StubReply late(std::string body, int delay_ms) {
    StubReply r = StubReply::text(std::move(body));
    r.delay_ms = delay_ms;
    return r;
}

HttpClientSettings settings_for(const HttpsStub& stub) {
    HttpClientSettings s;
    s.request_timeout = 5000ms;
    s.connect_timeout = 2000ms;
    s.routing = stub.routing();
    return s;
}

// Until the stub has read `count` requests (or long past any reason to).
void wait_for_requests(const HttpsStub& stub, std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (stub.requests().size() < count && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
}

class HttpClientConcurrent : public ::testing::Test {
protected:
    void SetUp() override {
        stub_.add_route({HOST, "/quick", late("quick", 20)});
        stub_.add_route({HOST, "/slow", late("slow", 800)});
        stub_.add_route({HOST, "/silent", [] {
                             StubReply r;
                             r.fault = StubReply::Fault::never_answer;
                             return r;
                         }()});
    }
    HttpsStub stub_;
};

TEST_F(HttpClientConcurrent, CallerLeftWaitingTakesOverTheTransfers) {
    HttpClient client(settings_for(stub_));
    // The first caller drives and leaves as soon as its reply is in; the
    // second one's request is still out then.
    std::thread first([&] { EXPECT_EQ(client.get(url("/quick")).body, "quick"); });
    wait_for_requests(stub_, 1);
    const HttpOutcome second = client.get(url("/slow"));
    first.join();
    EXPECT_EQ(second.stage, HttpOutcome::Stage::complete);
    EXPECT_EQ(second.body, "slow");
}

TEST_F(HttpClientConcurrent, ShortBatchIsNotHeldBehindALongOne) {
    HttpClient client(settings_for(stub_));
    std::atomic<bool> slow_done{false};
    std::thread slow([&] {
        EXPECT_EQ(client.get(url("/slow")).body, "slow");
        slow_done = true;
    });
    wait_for_requests(stub_, 1);
    const std::string urls[] = {url("/quick"), url("/quick")};
    for (const auto& o : client.get_all(urls)) EXPECT_EQ(o.body, "quick");
    EXPECT_FALSE(slow_done.load());
    slow.join();
}

TEST_F(HttpClientConcurrent, DestroyingTheClientFailsWhatIsStillWaiting) {
    auto client = std::make_unique<HttpClient>(settings_for(stub_));
    HttpClient* shared = client.get();
    HttpOutcome waiting;
    std::thread caller([&] { waiting = shared->get(url("/silent")); });
    wait_for_requests(stub_, 1);
    client.reset();
    caller.join();
    EXPECT_EQ(waiting.stage, HttpOutcome::Stage::before_head);
    EXPECT_EQ(waiting.error, "the HTTP client was shut down");
}

}  // namespace
}  // namespace lanxi
