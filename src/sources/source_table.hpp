#pragma once
// The thirteen suggestion sources: the table the page shows, the request of
// each source, and the fetch of one source's words.
#include "platform/http.hpp"
#include "sources/reply_parsers.hpp"
#include "sources/source_result.hpp"
#include "text/json.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lanxi {

using Extractor = WordList (*)(std::string_view);

// One source: what the page shows, then its request. A source read as JSON
// walks `member` (or the whole reply when it is null) for `keys`; a source
// read as text hands the text to `extract`.
struct SourceInfo {
    std::string_view id;
    std::string_view name;
    std::string_view group;
    bool default_on;
    std::string_view host;
    std::string_view path;  // "{}" marks the encoded keyword
    Extractor extract;
    const char* member;
    std::array<std::string_view, 3> keys;
    std::size_t key_count;
};

inline constexpr std::array<SourceInfo, 13> SOURCE_TABLE{{
    {"baidu_pc", "百度下拉", "百度", true,
     "www.baidu.com", "/sugrec?prod=pc&json=1&wd={}", nullptr, "g", {"q"}, 1},
    {"baidu_m_sug", "百度移动下拉", "百度", true,
     "m.baidu.com", "/sugrec?prod=wise&json=1&p=3&wd={}", nullptr, "g", {"q"}, 1},
    {"so360_sug", "360下拉", "360", true,
     "sug.so.360.cn", "/suggest?word={}&encodein=utf-8&encodeout=utf-8", nullptr, "result", {"word"}, 1},
    {"sm_rel", "神马相关", "神马", true,
     "m.sm.cn", "/s?q={}", &parse_related_html, nullptr, {}, 0},
    {"sm_sug", "神马下拉", "神马", true,
     "sugs.m.sm.cn", "/web?q={}", nullptr, "r", {"w"}, 1},
    {"sogou_sug", "搜狗下拉", "搜狗", true,
     "sor.html5.qq.com", "/api/getsug?key={}", &parse_bracket_list, nullptr, {}, 0},
    {"bili_sug", "b站下拉", "影视", true,
     "s.search.bilibili.com", "/main/suggest?term={}&main_ver=v1", nullptr, "result", {"term"}, 1},
    {"iqiyi_search", "爱奇艺搜索", "影视", false,
     "search.video.iqiyi.com", "/o?if=html5&key={}", nullptr, nullptr, {"albumTitle", "name", "title"}, 3},
    {"iqiyi_sug", "爱奇艺下拉", "影视", false,
     "suggest.video.iqiyi.com", "/?if=mobile&key={}", nullptr, "data", {"name"}, 1},
    {"qqmusic_sug", "QQ音乐下拉", "影视", false,
     "c.y.qq.com", "/splcloud/fcgi-bin/smartbox_new.fcg?key={}&format=json", nullptr, "data", {"name"}, 1},
    {"taobao_sug", "淘宝下拉", "电商", true,
     "suggest.taobao.com", "/sug?code=utf-8&q={}", &parse_result_lists, nullptr, {}, 0},
    {"pdd_sug", "拼多多下拉", "电商", false,
     "mobile.yangkeduo.com", "/proxy/api/search_suggest?query={}", &parse_suggest_list, nullptr, {}, 0},
    {"bing_sug", "必应下拉", "微软", true,
     "api.bing.com", "/osjson.aspx?query={}", &parse_opensearch, nullptr, {}, 0},
}};

// The reply of `sources_list`: one object per row, in table order.
Json sources_list_json();

// Percent-encoding that keeps only ASCII letters and digits.
std::string encode_keyword(std::string_view keyword);

// The request address of a source for a keyword; none for an unknown id.
std::optional<std::string> source_request_url(std::string_view id, std::string_view keyword);

// One source, one keyword, through the process's source client.
SourceResult fetch_source_words(const std::string& id, const std::string& keyword);

// A group through a given client (tests route it to a local server).
std::vector<SourceResult> fetch_source_group_with(HttpClient& client, std::span<const std::string> ids,
                                                  const std::string& keyword);

}  // namespace lanxi
