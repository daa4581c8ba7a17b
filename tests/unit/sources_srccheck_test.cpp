/*
 * Tests the source check. srccheck_report_text renders a fixed text report from per-source
 * entries. srccheck_join_with fetches each table source through the given client and turns each
 * result into an entry. A local HTTPS stub answers in place of the real hosts.
 */
#include "https_stub.hpp"
#include "sources/source_http.hpp"
#include "sources/source_table.hpp"
#include "sources/srccheck.hpp"

#include <gtest/gtest.h>

namespace lanxi {
namespace {

using namespace std::chrono_literals;
using test::HttpsStub;
using test::StubReply;

// Builds the entry for a source that gave words: the third field, false here, is the failure flag,
// and the error stays empty.
SrccheckEntry ok_entry(const char* id, const char* name, std::vector<std::string> words) {
    return SrccheckEntry{id, name, false, std::move(words), {}};
}
SrccheckEntry bad_entry(const char* id, const char* name, const char* error) {
    return SrccheckEntry{id, name, true, {}, error};
}

TEST(SourceSrccheck, ReportText) {
    std::vector<std::string> twenty;
    for (int i = 1; i <= 20; ++i) twenty.push_back("w" + std::to_string(i));
    std::vector<SrccheckEntry> entries = {
        ok_entry("baidu_pc", "百度下拉", {"a", "b"}),
        bad_entry("so360_sug", "360下拉", "HTTP 403"),
        ok_entry("bing_sug", "必应下拉", twenty),
        bad_entry("pdd_sug", "拼多多下拉", "接口无返回词"),
    };
    // OK rows show the word count and at most the first three words joined by " / ", and BAD rows
    // show the error. The footer lists ids by outcome, in entry order.
    EXPECT_EQ(srccheck_report_text("a b", entries),
              "来源体检｜测试关键词：a b\n"
              "共 4 个来源\n"
              "\n"
              "[OK ] 百度下拉\tbaidu_pc\t2 条\ta / b\n"
              "[BAD] 360下拉\tso360_sug\tHTTP 403\n"
              "[OK ] 必应下拉\tbing_sug\t20 条\tw1 / w2 / w3\n"
              "[BAD] 拼多多下拉\tpdd_sug\t接口无返回词\n"
              "\n"
              "可用 2 个：baidu_pc,bing_sug\n"
              "失效 2 个：so360_sug,pdd_sug\n");
    // With no entries the row block is empty, but the blank lines around it remain.
    EXPECT_EQ(srccheck_report_text("k", {}), "来源体检｜测试关键词：k\n共 0 个来源\n\n\n可用 0 个：\n失效 0 个：\n");
}

TEST(SourceSrccheck, JoinGivesTableOrderAndNamesEmptyReplies) {
    HttpsStub stub;
    stub.set_default(StubReply::text("{}"));  // valid everywhere, no words
    stub.add_route({"api.bing.com", "", StubReply::text(R"(["k", ["k1"]])")});
    stub.add_route({"www.baidu.com", "", StubReply::text("", 500)});
    HttpClient client(SOURCE_CLIENT_SETTINGS.routed(stub.routing()));
    // The join makes one entry per table row, in table order. A source whose extractor finds no
    // word in "{}" is marked failed with the no-words error.
    auto entries = srccheck_join_with(client, "k");
    ASSERT_EQ(entries.size(), SOURCE_TABLE.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].id, SOURCE_TABLE[i].id);
        EXPECT_EQ(entries[i].name, SOURCE_TABLE[i].name);
    }
    // The first row reports its HTTP status as the error, and row 12 is the one routed to the
    // bracket reply.
    EXPECT_EQ(entries[0].error, "HTTP 500");
    EXPECT_FALSE(entries[12].failed);
    EXPECT_EQ(entries[12].words, std::vector<std::string>{"k1"});
    EXPECT_TRUE(entries[5].failed);  // sogou: "{}" has no bracket list
    EXPECT_EQ(entries[5].error, "接口无返回词");
}

}  // namespace
}  // namespace lanxi
