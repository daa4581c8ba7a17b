#pragma once
// A local HTTPS server for tests. It makes a throw-away CA and a server
// certificate for the given host names at start, listens on 127.0.0.1, and
// answers each request from a table of routes chosen by Host and path: any
// status, body, compression, redirect, delay, hold, stall, silence, cut or
// reset. On request it also listens for plain HTTP (the same routes, no TLS)
// and plain TCP (an FTP-like greeting), so that a client can be caught
// leaving HTTPS. Route every host to it with routing() (curl CONNECT_TO plus
// the CA file).
#include "platform/http.hpp"
#include "text/json.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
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
        stall_in_head,      // send the status line, then say nothing
        stall_body,         // send the head and `fault_after` body bytes, then say nothing
        reset_body,         // send the head and `fault_after` body bytes, then reset
        cut_body,           // a whole reply whose body as sent (and Content-Length) is cut to `fault_after` bytes
    };
    int status = 200;
    std::string body;  // before compression
    std::vector<std::pair<std::string, std::string>> headers;
    Encoding encoding = Encoding::identity;
    int delay_ms = 0;  // before the head
    std::string hold;  // not empty: nothing is sent until release(hold)
    // The body names query values as {{name}}: each is replaced by the
    // request's decoded value (empty when absent), escaped for a JSON string.
    bool fill_query = false;
    Fault fault = Fault::none;
    std::size_t fault_after = 0;  // counts bytes as sent, after compression

    static StubReply text(std::string body, int status = 200);
    static StubReply redirect(std::string location, int status = 302);
    static StubReply failing(Fault fault, std::size_t after = 0, std::string body = "0123456789");
    // The body as it goes on the wire: compressed by `encoding`.
    std::string sent_body() const;
};

struct StubRoute {
    std::string host;  // empty: any host
    std::string path;  // the target without its query; empty: any path
    StubReply reply;
    std::vector<std::pair<std::string, std::string>> query = {};  // decoded values the query must carry
};

struct StubRequest {
    std::string host;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

    // The first header of that (lower-case) name, or "".
    std::string header(const std::string& name) const;
    // The first query value of that name, percent-decoded ('+' as space), or "".
    std::string query(const std::string& name) const;
};

class HttpsStub {
public:
    struct Options {
        std::vector<std::string> hosts = default_hosts();  // names on the certificate
        int port = 0;                                      // 0: any free port
        bool stall_handshake = false;                      // accept, never start TLS
        bool plain_http = false;  // also serve the routes over plain HTTP
        bool plain_tcp = false;   // also accept plain TCP (greets like an FTP server)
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

    // Lets every reply held under `gate` go on, now and later.
    void release(const std::string& gate);

    int port() const;
    int plain_http_port() const;  // 0 unless Options::plain_http
    int plain_tcp_port() const;   // 0 unless Options::plain_tcp
    const std::filesystem::path& ca_file() const;  // PEM of the CA that signed the server
    // "::127.0.0.1:<port>"; with plain listeners, port 80 goes to the plain
    // HTTP one and port 21 to the plain TCP one, comma-separated before it.
    std::string connect_to() const;
    HttpRouting routing() const;

    std::size_t accepted_connections() const;  // on the HTTPS port
    std::size_t plain_http_connections() const;
    std::size_t plain_tcp_connections() const;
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

// Connects to 127.0.0.1:port without TLS, sends `request`, ends its side and
// gives everything the server says until it closes: a look at the plain
// listeners from outside the client under test.
std::string plain_exchange(int port, std::string_view request);

// Reads a reply or route from JSON (the stand-alone stub's route file):
// {"host", "path", "query": {name: value}, "status", "body", "body_hex",
//  "fill_query": bool, "headers": {..}, "location", "encoding": "gzip"|"br",
//  "delay_ms", "hold": gate, "fault": "never_answer"|"reset_before_head"|
//  "stall_in_head"|"stall_body"|"reset_body"|"cut_body", "fault_after"}.
StubReply stub_reply_from_json(const Json& desc);
StubRoute stub_route_from_json(const Json& desc);

}  // namespace lanxi::test
