/*
 * Asks an echo URL for the caller's public address and wraps the answer as JSON.
 * fetch_ip_info_task takes the shared client from build_api_http_client and passes it to
 * fetch_ip_info_with, which turns the reply into text through read_body_text and keeps it only
 * when it looks like a bare address. Any failure yields a default IpInfo, so the task answers with
 * ok false and an empty ip, never an error.
 */
#include "api/ip_info.hpp"

#include "text/text.hpp"

#include <stdexcept>

namespace lanxi {

Result<HttpClient*> build_api_http_client() {
    static ProcessHttpClient shared([] { return API_CLIENT_SETTINGS.routed(process_http_routing()); },
                                    "构建 HTTP 客户端失败");
    return shared.get();
}

Result<std::string> read_body_text(HttpOutcome&& reply) {
    using Stage = HttpOutcome::Stage;
    switch (reply.stage) {
        case Stage::complete:
        case Stage::status_refused:
            return decode_utf8(reply.body);
        case Stage::body_too_large:
            return Failure{"响应体过大"};
        case Stage::before_head:
        case Stage::reading_body:
            return Failure{"读取响应失败：" + reply.error};
    }
    throw std::logic_error("unknown transfer stage");
}

Json ip_info_json(const IpInfo& info) { return Json{{"count", 0}, {"ip", info.ip}, {"ok", info.ok}}; }

IpInfo fetch_ip_info_with(HttpClient& client, std::string_view url) {
    HttpOutcome reply = client.get(std::string(trim(url)));
    if (reply.stage == HttpOutcome::Stage::before_head) return {};
    Result<std::string> body = read_body_text(std::move(reply));
    std::string_view text = body ? trim(*body) : std::string_view();
    // A reply longer than 64 characters or holding '<', such as an HTML page, is not taken as an
    // address.
    if (text.empty() || text.size() > 64 || text.find('<') != std::string_view::npos) return {};
    return {true, std::string(text)};
}

Json fetch_ip_info_task(std::string_view url) {
    Result<HttpClient*> client = build_api_http_client();
    if (!client) return ip_info_json({});
    return ip_info_json(fetch_ip_info_with(**client, url));
}

}  // namespace lanxi
