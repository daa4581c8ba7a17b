#pragma once
// The suggestion sources' shared HTTPS client and the two fetch operations:
// status and size checks, body decoding, JSON parsing, each failure as one
// short text.
#include "platform/http.hpp"
#include "platform/result.hpp"
#include "text/json.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lanxi {

inline constexpr std::chrono::milliseconds SOURCE_REQUEST_TIMEOUT{8000};
inline constexpr std::chrono::milliseconds SOURCE_CONNECT_TIMEOUT{5000};
inline constexpr std::string_view SOURCE_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";
inline constexpr std::size_t MAX_SOURCE_BODY = 4u * 1024u * 1024u;

// The source client's settings. The process's client is routed by the
// environment; tests route a copy to their own server.
inline const HttpClientSettings SOURCE_CLIENT_SETTINGS = [] {
    HttpClientSettings s;
    s.request_timeout = SOURCE_REQUEST_TIMEOUT;
    s.connect_timeout = SOURCE_CONNECT_TIMEOUT;
    s.user_agent = std::string(SOURCE_USER_AGENT);
    s.max_body = MAX_SOURCE_BODY;
    s.refuse_error_status = true;
    return s;
}();

// The process's one source client, built on first use. When it cannot be
// built, the failure is the text every fetch then reports.
Result<HttpClient*> build_mining_http_client();

// The source error texts for a transport outcome, or the decoded body.
Result<std::string> text_from_outcome(HttpOutcome&& outcome);
// Trims the text and parses it as one JSON value.
Result<Json> json_from_text(Result<std::string>&& text);

Result<std::string> fetch_text(HttpClient& client, const std::string& url);
Result<Json> fetch_json(HttpClient& client, const std::string& url);
// Through the process's client.
Result<std::string> fetch_text(const std::string& url);
Result<Json> fetch_json(const std::string& url);

}  // namespace lanxi
