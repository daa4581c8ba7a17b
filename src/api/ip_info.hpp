#pragma once
// The public-IP lookup of the command `fetch_ip_info`, through the core's own
// HTTPS client.
#include "platform/http.hpp"
#include "platform/result.hpp"
#include "text/json.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lanxi {

inline constexpr std::chrono::milliseconds API_REQUEST_TIMEOUT{10000};
inline constexpr std::chrono::milliseconds API_CONNECT_TIMEOUT{6000};
inline constexpr std::size_t MAX_API_BODY = 1024u * 1024u;

// The lookup client's settings: the body of any status is read. The process's
// client is routed by the environment; tests route a copy to their own server.
inline const HttpClientSettings API_CLIENT_SETTINGS = [] {
    HttpClientSettings s;
    s.request_timeout = API_REQUEST_TIMEOUT;
    s.connect_timeout = API_CONNECT_TIMEOUT;
    s.max_body = MAX_API_BODY;
    s.refuse_error_status = false;
    return s;
}();

// The process's lookup client, built once on first use; the failure text when
// it cannot be built.
Result<HttpClient*> build_api_http_client();

// The body of a reply whose head arrived, as UTF-8 with U+FFFD for bad bytes.
Result<std::string> read_body_text(HttpOutcome&& reply);

struct IpInfo {
    bool ok = false;
    std::string ip;
};
Json ip_info_json(const IpInfo& info);  // {"count":0,"ip":...,"ok":...}

IpInfo fetch_ip_info_with(HttpClient& client, std::string_view url);
// Asks the echo address `url`; blocks until the lookup ends; never fails.
Json fetch_ip_info_task(std::string_view url);

}  // namespace lanxi
