#pragma once
// The thirteen suggestion sources: the table the page shows, the request of
// each source, and the fetch of one source's words.
#include "platform/http.hpp"
#include "sources/source_result.hpp"
#include "text/json.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lanxi {

struct SourceInfo {
    std::string_view id;
    std::string_view name;
    std::string_view group;
    bool default_on;
};

inline constexpr std::array<SourceInfo, 13> SOURCE_TABLE{{
    {"baidu_pc", "百度下拉", "百度", true},
    {"baidu_m_sug", "百度移动下拉", "百度", true},
    {"so360_sug", "360下拉", "360", true},
    {"sm_rel", "神马相关", "神马", true},
    {"sm_sug", "神马下拉", "神马", true},
    {"sogou_sug", "搜狗下拉", "搜狗", true},
    {"bili_sug", "b站下拉", "影视", true},
    {"iqiyi_search", "爱奇艺搜索", "影视", false},
    {"iqiyi_sug", "爱奇艺下拉", "影视", false},
    {"qqmusic_sug", "QQ音乐下拉", "影视", false},
    {"taobao_sug", "淘宝下拉", "电商", true},
    {"pdd_sug", "拼多多下拉", "电商", false},
    {"bing_sug", "必应下拉", "微软", true},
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
