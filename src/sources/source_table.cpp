/*
 * Turns the source table into requests and word lists. fetch_group looks up each id's table row
 * and builds one URL per known source. It sends them all in one get_all call and matches the
 * outcomes back by position. words_from_reply then either runs the row's extractor on the text, or
 * parses JSON and collects the row's keys under its member. Unknown ids, and a client that failed
 * to build, are reported per entry without any request.
 */
#include "sources/source_table.hpp"

#include "sources/source_http.hpp"

#include <algorithm>

namespace lanxi {

namespace {

const SourceInfo* find_source(std::string_view id) {
    for (const auto& r : SOURCE_TABLE)
        if (r.id == id) return &r;
    return nullptr;
}

std::string build_url(const SourceInfo& r, std::string_view keyword) {
    std::string path(r.path);
    // Replaces the first "{}" with the encoded keyword: path "/s?q={}" and keyword "a b" give
    // "/s?q=a%20b".
    path.replace(path.find("{}"), 2, encode_keyword(keyword));
    return "https://" + std::string(r.host) + path;
}

SourceResult words_from_reply(const SourceInfo& r, Result<std::string>&& text) {
    // A row with an extractor reads the decoded text itself; a fetch failure passes through
    // unchanged.
    if (r.extract) {
        if (!text) return text.failure();
        return r.extract(*text).release();
    }
    Result<Json> json = json_from_text(std::move(text));
    if (!json) return json.failure();
    WordList words;
    std::span<const std::string_view> keys(r.keys.data(), r.key_count);
    // With no member the whole reply is walked. With one, only that member of an object reply is
    // walked, so an array reply or one lacking the member gives an empty list, not an error.
    if (!r.member) {
        collect_by_keys(*json, keys, words);
    } else if (json->is_object()) {
        if (auto it = json->find(r.member); it != json->end()) collect_by_keys(*it, keys, words);
    }
    return std::move(words).release();
}

std::vector<SourceResult> fetch_group(const Result<HttpClient*>& client, std::span<const std::string> ids,
                                      const std::string& keyword) {
    std::vector<SourceResult> results(ids.size());
    std::vector<const SourceInfo*> requests(ids.size());
    std::vector<std::string> urls;
    urls.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        requests[i] = find_source(ids[i]);
        if (!requests[i])
            results[i] = Failure{"未实现的来源：" + ids[i]};
        else if (!client)
            results[i] = client.failure();
        else
            urls.push_back(build_url(*requests[i], keyword));
    }
    // With no known id, or no client, no request is made and every entry is already filled.
    if (urls.empty()) return results;
    std::vector<HttpOutcome> outcomes = (*client)->get_all(urls);
    // Outcomes are taken in the order their URLs were pushed, skipping the ids whose row was not
    // found, so outcome next belongs to the i-th id.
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
        // Every other byte is escaped, '-' and '.' included, and each byte of a UTF-8 character
        // separately. A three-byte character becomes three %XX triples, which is why size*3 is
        // reserved.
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
    const SourceInfo* r = find_source(id);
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
        std::any_of(ids.begin(), ids.end(), [](const std::string& id) { return find_source(id) != nullptr; });
    // When no id is known, a successful result holding null is passed; it is never dereferenced
    // because no URL is built.
    return fetch_group(asks ? build_mining_http_client() : Result<HttpClient*>(nullptr), ids, keyword);
}

SourceResult fetch_source_words(const std::string& id, const std::string& keyword) {
    // A one-element span over id; the group gives one result per id, so front() exists.
    return std::move(fetch_source_group(std::span(&id, 1), keyword).front());
}

}  // namespace lanxi
