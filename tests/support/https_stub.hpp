#pragma once
// A local HTTPS server for tests. It makes a throw-away CA and a server
// certificate for the given host names at start, listens on 127.0.0.1, and
// answers each request from a table of routes chosen by Host and path: any
// status, body, compression, redirect, delay, stall, silence or reset.
// Route every host to it with routing() (curl CONNECT_TO plus the CA file).
#include "platform/http.hpp"
#include "text/json.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct ssl_ctx_st;

namespace lanxi::test {

struct StubReply {
    enum class Encoding { identity, gzip, br };
    enum class Fault {
        none,
        never_answer,       // read the request, then say nothing
        reset_before_head,  // read the request, then reset the connection
        stall_body,         // send the head and `fault_after` body bytes, then say nothing
        reset_body,         // send the head and `fault_after` body bytes, then reset
    };
    int status = 200;
    std::string body;  // before compression
    std::vector<std::pair<std::string, std::string>> headers;
    Encoding encoding = Encoding::identity;
    int delay_ms = 0;  // before the head
    Fault fault = Fault::none;
    std::size_t fault_after = 0;

    static StubReply text(std::string body, int status = 200);
    static StubReply redirect(std::string location, int status = 302);
};

struct StubRoute {
    std::string host;  // empty: any host
    std::string path;  // the target without its query; empty: any path
    StubReply reply;
};

struct StubRequest {
    std::string host;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

    // The first header of that (lower-case) name, or "".
    std::string header(const std::string& name) const;
};

class HttpsStub {
public:
    struct Options {
        std::vector<std::string> hosts = default_hosts();  // names on the certificate
        int port = 0;                                      // 0: any free port
        bool stall_handshake = false;                      // accept, never start TLS
    };

    HttpsStub();
    explicit HttpsStub(Options options);
    ~HttpsStub();
    HttpsStub(const HttpsStub&) = delete;
    HttpsStub& operator=(const HttpsStub&) = delete;

    // Routes are tried in order; the first that matches answers. Without a
    // match the default reply (404 "no route") answers.
    void set_routes(std::vector<StubRoute> routes);
    void add_route(StubRoute route);
    void set_default(StubReply reply);

    int port() const;
    const std::filesystem::path& ca_file() const;  // PEM of the CA that signed the server
    std::string connect_to() const;               // "::127.0.0.1:<port>"
    HttpRouting routing() const;

    std::size_t accepted_connections() const;
    std::vector<StubRequest> requests() const;
    void clear_requests();

    // The thirteen source hosts and the public-IP echo host.
    static std::vector<std::string> default_hosts();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A server TLS context whose certificate names `hosts` (and localhost,
// 127.0.0.1), signed by a throw-away CA written as PEM to `ca_file`; for
// servers of another shape.
std::shared_ptr<ssl_ctx_st> make_server_tls(const std::vector<std::string>& hosts, const std::filesystem::path& ca_file);

// Reads a reply or route from JSON (the stand-alone stub's route file):
// {"host", "path", "status", "body", "body_hex", "headers": {..}, "location",
//  "encoding": "gzip"|"br", "delay_ms", "fault": "never_answer"|
//  "reset_before_head"|"stall_body"|"reset_body", "fault_after"}.
StubReply stub_reply_from_json(const Json& desc);
StubRoute stub_route_from_json(const Json& desc);

}  // namespace lanxi::test
