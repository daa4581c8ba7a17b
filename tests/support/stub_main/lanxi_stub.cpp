// The test HTTPS server as a program, for tests that run the real lanxi or
// the window. Usage:
//   lanxi_stub --routes FILE [--port N] [--info FILE] [--host NAME]... [--stall-handshake]
//              [--plain-http] [--plain-tcp]
// FILE holds {"routes": [route, ...], "default": reply} (see https_stub.hpp).
// The certificate names the thirteen source hosts, the public-IP host and
// every --host NAME.
// --plain-http also serves the routes over plain HTTP and --plain-tcp accepts
// plain TCP; connect_to then sends ports 80 and 21 to them.
// Prints one JSON line {"ca_file", "connect_to", "plain_http_port",
// "plain_tcp_port", "port"} once it listens (and
// writes it to --info FILE); on SIGHUP reloads FILE and prints {"reloaded": bool};
// ends on SIGTERM or SIGINT.
// GET /__stub/requests, /__stub/connections and /__stub/plain_connections on
// any host report what it saw; GET /__stub/release?gate=NAME lets the replies
// held under NAME go on.
#include "https_stub.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <pthread.h>

namespace {

using lanxi::Json;
using namespace lanxi::test;

void load_routes(HttpsStub& stub, const std::string& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file);
    Json doc = Json::parse(in);
    const Json& list = doc.is_array() ? doc : doc.value("routes", Json::array());
    std::vector<StubRoute> routes;
    for (const auto& r : list) routes.push_back(stub_route_from_json(r));
    stub.set_routes(std::move(routes));
    if (doc.is_object() && doc.contains("default")) stub.set_default(stub_reply_from_json(doc["default"]));
}

int run(int argc, char** argv) {
    std::string routes_file, info_file;
    HttpsStub::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--routes")
            routes_file = next();
        else if (a == "--port")
            options.port = std::stoi(next());
        else if (a == "--info")
            info_file = next();
        else if (a == "--host")
            options.hosts.push_back(next());
        else if (a == "--stall-handshake")
            options.stall_handshake = true;
        else if (a == "--plain-http")
            options.plain_http = true;
        else if (a == "--plain-tcp")
            options.plain_tcp = true;
        else
            throw std::runtime_error("unknown argument " + a);
    }
    // Signals are taken by sigwait below, in this thread only.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    HttpsStub stub(options);
    if (!routes_file.empty()) load_routes(stub, routes_file);
    std::string info = lanxi::to_compact(
        Json{{"ca_file", stub.ca_file().string()},
             {"connect_to", stub.connect_to()},
             {"plain_http_port", stub.plain_http_port()},
             {"plain_tcp_port", stub.plain_tcp_port()},
             {"port", stub.port()}});
    if (!info_file.empty()) std::ofstream(info_file) << info << "\n";
    std::cout << info << std::endl;
    for (;;) {
        int sig = 0;
        sigwait(&signals, &sig);
        if (sig != SIGHUP) return 0;
        bool reloaded = true;
        try {
            if (!routes_file.empty()) load_routes(stub, routes_file);
        } catch (const std::exception& e) {
            reloaded = false;
            std::cerr << "lanxi_stub: " << e.what() << std::endl;
        }
        std::cout << lanxi::to_compact(Json{{"reloaded", reloaded}}) << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "lanxi_stub: " << e.what() << std::endl;
        return 1;
    }
}
