#pragma once
// The program's HTTPS transport on libcurl. One HttpClient owns a multi handle;
// callers hand it a batch of addresses and wait for all of them, and a waiting
// caller drives the handle itself when no other does. Connections, DNS answers
// and TLS sessions live in the client and are reused by every later request.
// Only https is spoken, for the first request and for every redirect; gzip
// and Brotli bodies are decoded here and must reach the end of their stream.
#include "platform/result.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace lanxi {

// Where requests really go: curl CONNECT_TO entries and a file of trusted
// roots in place of the system's (both empty in normal use).
struct HttpRouting {
    std::vector<std::string> connect_to;
    std::string ca_file;
};

// LANXI_CONNECT_TO (comma-separated) and LANXI_CA_FILE, read once per process.
const HttpRouting& process_http_routing();
// The parse behind it, for tests.
HttpRouting parse_http_routing(const char* connect_to, const char* ca_file);

struct HttpClientSettings {
    std::chrono::milliseconds request_timeout{8000};  // connect start to last body byte
    std::chrono::milliseconds connect_timeout{5000};
    std::string user_agent;        // empty: no User-Agent header
    std::size_t max_body = 0;      // decoded bytes; a longer body ends the transfer
    bool refuse_error_status = false;  // end at the final head when its status is outside 2xx
    HttpRouting routing;

    // The same settings, sent where `other` says.
    HttpClientSettings routed(HttpRouting other) const {
        HttpClientSettings copy = *this;
        copy.routing = std::move(other);
        return copy;
    }
};

// What became of one request.
struct HttpOutcome {
    enum class Stage {
        complete,        // the whole body arrived
        before_head,     // failed before the final reply head (redirects are not final)
        reading_body,    // failed after the final head, a cut-off compressed stream included
        body_too_large,  // the decoded body passed max_body
        status_refused,  // head with a status outside 2xx (refuse_error_status only)
    };
    Stage stage = Stage::before_head;
    bool timed_out = false;
    long status = 0;  // status of the final head, 0 when none arrived
    std::string body;
    std::string error;  // libcurl's description of a failure
};

class HttpClient {
public:
    // Throws std::runtime_error when libcurl cannot be set up.
    explicit HttpClient(HttpClientSettings settings);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GETs every address at once; outcomes in the order of `urls`. Safe to
    // call from any number of threads.
    std::vector<HttpOutcome> get_all(std::span<const std::string> urls);
    HttpOutcome get(const std::string& url);

    const HttpClientSettings& settings() const;

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

// A client built on first use and kept for the life of the process. When it
// cannot be built, every use gets the failure "<failure_text>: <reason>".
class ProcessHttpClient {
public:
    using SettingsFn = HttpClientSettings (*)();
    ProcessHttpClient(SettingsFn settings, const char* failure_text)
        : settings_(settings), failure_text_(failure_text) {}
    Result<HttpClient*> get();

private:
    SettingsFn settings_;
    const char* failure_text_;
    std::once_flag once_;
    std::unique_ptr<HttpClient> client_;
    std::string error_;
};

}  // namespace lanxi
