#pragma once
// A local HTTPS server for benchmarks: every reply is a 200 that leaves a
// fixed latency after its request arrived. One event-loop thread serves all
// connections (epoll, an absolute timer, a short spin before each deadline),
// so a reply is neither late by a timer's slack nor by waking a thread per
// connection, and a client's sends do not each wake a server thread.
#include "platform/http.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lanxi::test {

struct StubRequest;

class LatencyStub {
public:
    explicit LatencyStub(std::vector<std::string> hosts);  // names on the certificate
    ~LatencyStub();
    LatencyStub(const LatencyStub&) = delete;
    LatencyStub& operator=(const LatencyStub&) = delete;

    // Bodies by Host header; other hosts get `other`.
    void set_replies(std::vector<std::pair<std::string, std::string>> by_host, std::string other,
                     std::chrono::microseconds latency);
    // Every body made from its request (host and target; no headers), at arrival.
    void set_reply_maker(std::function<std::string(const StubRequest&)> body_of, std::chrono::microseconds latency);

    std::string connect_to() const;  // "::127.0.0.1:<port>"
    const std::filesystem::path& ca_file() const;
    HttpRouting routing() const;
    std::size_t accepted_connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lanxi::test
