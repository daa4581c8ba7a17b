// One run through the real source client against the local HTTPS stub.
#include "mining/mining_run.hpp"
#include "mining_fake_app.hpp"
#include "https_stub.hpp"
#include "sources/source_http.hpp"
#include "sources/source_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace lanxi {
namespace {

using namespace std::chrono_literals;
using testing::EngineTest;
using testing::FakeApp;
using testing::quick_config;
using testing::TempFolder;
using testing::read_file;

// The fake's events and holding, with the real client for the requests.
class HttpApp : public FakeApp {
public:
    // Keeps FakeApp's event recording and task holding, but sends each source group through the
    // real HTTP client, so parsing and error text come from the production source code.
    explicit HttpApp(HttpClient& client) : client_(client) {}
    std::vector<SourceResult> fetch_group(std::span<const std::string> ids, const std::string& keyword) override {
        return fetch_source_group_with(client_, ids, keyword);
    }

private:
    // Held by reference: the test declares the client before the app, so the client outlives every
    // fetch.
    HttpClient& client_;
};

using MiningHttp = EngineTest;

TEST_F(MiningHttp, RunThroughTheSourceClient) {
    test::HttpsStub stub;
    stub.set_routes({
        {"www.baidu.com", "/sugrec", test::StubReply::text(R"({"g":[{"q":"抖音极速版"},{"q":"抖音"}]})")},
        {"sugs.m.sm.cn", "/web", test::StubReply::text("busy", 500)},
        {"api.bing.com", "/osjson.aspx", test::StubReply::text(R"(["x",["快手视频","抖音"]])")},
    });
    // Routes the source client to the stub, so the three hosts in the route table are answered
    // locally.
    HttpClient client(SOURCE_CLIENT_SETTINGS.routed(stub.routing()));
    HttpApp app(client);
    TempFolder out;
    MineConfig c = quick_config({"抖音"}, {"bing_sug", "sm_sug", "baidu_pc"});
    c.concurrency = 2;
    c.write_file = true;
    c.save_dir = out.path().string();
    ASSERT_TRUE(start_mining_run(app, c).ok());
    ASSERT_TRUE(app.wait_for_done());

    const MineStatus s = mining_status_snapshot();
    EXPECT_EQ(s.message, "关键词队列已挖尽");
    EXPECT_EQ(s.count, 3u);
    EXPECT_EQ(s.done_keywords, 3u);
    // Three errors: sm_sug answers 500 for each of the three expanded keywords.
    EXPECT_EQ(s.errors, 3u);
    EXPECT_EQ(read_file(s.save_path), "抖音极速版\n抖音\n快手视频\n");
    // Batch 1 is the bing group of the seed. Its 抖音 was already stored from Baidu, so only 快手视频
    // appears, under the source's display label.
    EXPECT_EQ(app.events_named("mine://batch").at(1).payload, R"({"items":[["必应下拉","抖音","快手视频"]]})");
    const Json stats = mine_source_stats_reply();
    EXPECT_EQ(stats.at("sm_sug").at("last_err"), "HTTP 500");
    // Baidu's two suggestions are counted for each of the three keywords (2 × 3 = 6), with repeats
    // included.
    EXPECT_EQ(stats.at("baidu_pc").at("words"), 6);

    const auto requests = stub.requests();
    // Nine requests: the seed, 抖音极速版 and 快手视频 each go to all three sources. 抖音 comes back as a
    // result but is not expanded again.
    ASSERT_EQ(requests.size(), 9u);
    // Requests of one group arrive in any order: look for the first one to Baidu.
    auto baidu = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.host == "www.baidu.com"; });
    ASSERT_NE(baidu, requests.end());
    // The seed is expanded first, so the earliest Baidu request carries the seed in its wd
    // parameter.
    EXPECT_TRUE(baidu->target.ends_with("wd=%E6%8A%96%E9%9F%B3")) << baidu->target;
}

}  // namespace
}  // namespace lanxi
