/*
 * Implements the shared source client and the fetch chain. A URL goes through the client's get;
 * text_from_outcome turns the transfer outcome into decoded text or one short error;
 * json_from_text trims that text and parses it with the reply depth bound. The url-only overloads
 * take the client from build_mining_http_client, so a client that cannot be built becomes each
 * fetch's error.
 */
#include "sources/source_http.hpp"

#include "sources/reply_parsers.hpp"
#include "text/text.hpp"

#include <stdexcept>

namespace lanxi {

Result<HttpClient*> build_mining_http_client() {
    // The static is initialized on the first call only, from settings the lambda routes by
    // process_http_routing.
    static ProcessHttpClient shared([] { return SOURCE_CLIENT_SETTINGS.routed(process_http_routing()); },
                                    "构建采集 HTTP 客户端失败");
    return shared.get();
}

Result<std::string> text_from_outcome(HttpOutcome&& o) {
    using Stage = HttpOutcome::Stage;
    switch (o.stage) {
        case Stage::complete:
            // A complete transfer outside 200..299, status 404 for example, gives "HTTP 404".
            // Otherwise the body is decoded by its detected encoding: valid UTF-8 as it is, else
            // by byte-order mark, else as GB18030.
            if (o.status < 200 || o.status > 299) return Failure{"HTTP " + std::to_string(o.status)};
            return decode_detected(o.body);
        case Stage::before_head:
            return Failure{o.timed_out ? "超时" : "网络不可达"};
        case Stage::status_refused:
            return Failure{"HTTP " + std::to_string(o.status)};
        case Stage::reading_body:
            return Failure{"读取失败"};
        case Stage::body_too_large:
            return Failure{"响应过大"};
    }
    // Reached only when stage holds a value that no case names.
    throw std::logic_error("unknown transfer stage");
}

Result<Json> json_from_text(Result<std::string>&& text) {
    if (!text) return text.failure();
    auto value = parse_reply_json(trim(*text));
    if (!value) return Failure{"返回不是 JSON"};
    return std::move(*value);
}

Result<std::string> fetch_text(HttpClient& client, const std::string& url) {
    return text_from_outcome(client.get(url));
}

Result<Json> fetch_json(HttpClient& client, const std::string& url) { return json_from_text(fetch_text(client, url)); }

Result<std::string> fetch_text(const std::string& url) {
    Result<HttpClient*> client = build_mining_http_client();
    if (!client) return client.failure();
    return fetch_text(**client, url);
}

Result<Json> fetch_json(const std::string& url) { return json_from_text(fetch_text(url)); }

}  // namespace lanxi
