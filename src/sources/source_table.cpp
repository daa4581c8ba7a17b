#include "sources/source_table.hpp"

#include "sources/reply_parsers.hpp"
#include "sources/source_http.hpp"

#include <algorithm>

namespace lanxi {

namespace {

using Extractor = WordList (*)(std::string_view);

// A source read as JSON walks `member` (or the whole reply when it is null)
// for `keys`; a source read as text hands the text to `extract`.
struct SourceRequest {
    std::string_view id;
    std::string_view host;
    std::string_view path;  // "{}" marks the encoded keyword
    Extractor extract;
    const char* member;
    std::array<std::string_view, 3> keys;
    std::size_t key_count;
};

constexpr std::array<SourceRequest, 13> SOURCE_REQUESTS{{
    {"baidu_pc", "www.baidu.com", "/sugrec?prod=pc&json=1&wd={}", nullptr, "g", {"q"}, 1},
    {"baidu_m_sug", "m.baidu.com", "/sugrec?prod=wise&json=1&p=3&wd={}", nullptr, "g", {"q"}, 1},
    {"so360_sug", "sug.so.360.cn", "/suggest?word={}&encodein=utf-8&encodeout=utf-8", nullptr, "result", {"word"}, 1},
    {"sm_rel", "m.sm.cn", "/s?q={}", &parse_related_html, nullptr, {}, 0},
    {"sm_sug", "sugs.m.sm.cn", "/web?q={}", nullptr, "r", {"w"}, 1},
    {"sogou_sug", "sor.html5.qq.com", "/api/getsug?key={}", &parse_bracket_list, nullptr, {}, 0},
    {"bili_sug", "s.search.bilibili.com", "/main/suggest?term={}&main_ver=v1", nullptr, "result", {"term"}, 1},
    {"iqiyi_search", "search.video.iqiyi.com", "/o?if=html5&key={}", nullptr, nullptr, {"albumTitle", "name", "title"}, 3},
    {"iqiyi_sug", "suggest.video.iqiyi.com", "/?if=mobile&key={}", nullptr, "data", {"name"}, 1},
    {"qqmusic_sug", "c.y.qq.com", "/splcloud/fcgi-bin/smartbox_new.fcg?key={}&format=json", nullptr, "data", {"name"}, 1},
    {"taobao_sug", "suggest.taobao.com", "/sug?code=utf-8&q={}", &parse_result_lists, nullptr, {}, 0},
    {"pdd_sug", "mobile.yangkeduo.com", "/proxy/api/search_suggest?query={}", &parse_suggest_list, nullptr, {}, 0},
    {"bing_sug", "api.bing.com", "/osjson.aspx?query={}", &parse_opensearch, nullptr, {}, 0},
}};

const SourceRequest* find_request(std::string_view id) {
    for (const auto& r : SOURCE_REQUESTS)
        if (r.id == id) return &r;
    return nullptr;
}

std::string build_url(const SourceRequest& r, std::string_view keyword) {
    std::string path(r.path);
    path.replace(path.find("{}"), 2, encode_keyword(keyword));
    return "https://" + std::string(r.host) + path;
}

SourceResult words_from_reply(const SourceRequest& r, Result<std::string>&& text) {
    if (r.extract) {
        if (!text) return SourceResult::failure(text.error());
        return SourceResult{r.extract(*text).release(), std::nullopt};
    }
    Result<Json> json = json_from_text(std::move(text));
    if (!json) return SourceResult::failure(json.error());
    WordList words;
    std::span<const std::string_view> keys(r.keys.data(), r.key_count);
    if (!r.member) {
        collect_by_keys(*json, keys, words);
    } else if (json->is_object()) {
        if (auto it = json->find(r.member); it != json->end()) collect_by_keys(*it, keys, words);
    }
    return SourceResult{std::move(words).release(), std::nullopt};
}

std::vector<SourceResult> fetch_group(const Result<HttpClient*>& client, std::span<const std::string> ids,
                                      const std::string& keyword) {
    std::vector<SourceResult> results(ids.size());
    std::vector<const SourceRequest*> requests(ids.size());
    std::vector<std::string> urls;
    urls.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        requests[i] = find_request(ids[i]);
        if (!requests[i])
            results[i] = SourceResult::failure("未实现的来源：" + ids[i]);
        else if (!client)
            results[i] = SourceResult::failure(client.error());
        else
            urls.push_back(build_url(*requests[i], keyword));
    }
    if (urls.empty()) return results;
    std::vector<HttpOutcome> outcomes = (*client)->get_all(urls);
    std::size_t next = 0;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (requests[i]) results[i] = words_from_reply(*requests[i], text_from_outcome(std::move(outcomes[next++])));
    return results;
}

}  // namespace

Json sources_list_json() {
    Json list = Json::array();
    for (const auto& s : SOURCE_TABLE)
        list.push_back(Json{{"default_on", s.default_on}, {"group", s.group}, {"id", s.id}, {"name", s.name}});
    return list;
}

std::string encode_keyword(std::string_view keyword) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(keyword.size() * 3);
    for (unsigned char b : keyword) {
        bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
        if (keep) {
            out += static_cast<char>(b);
        } else {
            out += '%';
            out += HEX[b >> 4];
            out += HEX[b & 0x0F];
        }
    }
    return out;
}

std::optional<std::string> source_request_url(std::string_view id, std::string_view keyword) {
    const SourceRequest* r = find_request(id);
    if (!r) return std::nullopt;
    return build_url(*r, keyword);
}

std::vector<SourceResult> fetch_source_group_with(HttpClient& client, std::span<const std::string> ids,
                                                  const std::string& keyword) {
    return fetch_group(&client, ids, keyword);
}

std::vector<SourceResult> fetch_source_group(std::span<const std::string> ids, const std::string& keyword) {
    // The client is built only for a group that asks a known source.
    const bool asks =
        std::any_of(ids.begin(), ids.end(), [](const std::string& id) { return find_request(id) != nullptr; });
    return fetch_group(asks ? build_mining_http_client() : Result<HttpClient*>(nullptr), ids, keyword);
}

SourceResult fetch_source_words(const std::string& id, const std::string& keyword) {
    return std::move(fetch_source_group(std::span(&id, 1), keyword).front());
}

}  // namespace lanxi
