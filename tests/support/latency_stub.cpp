/*
 * Serves HTTPS on a loopback port from one thread: the constructor builds the TLS context and CA
 * file, binds the listener and starts run(). run waits on epoll for the listener, a stop eventfd
 * and an absolute timerfd. Each readable connection runs its handshake, then reads, turning every
 * complete request head into reply bytes queued in `due` at arrival plus latency. send_due writes
 * the replies whose time has come before each wait. The setters replace replies, reply maker and
 * latency under `m`, which the loop also takes for each request.
 */
#include "latency_stub.hpp"

#include "https_stub.hpp"
#include "platform/handle.hpp"
#include "temp_folder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace lanxi::test {

namespace {

using Clock = std::chrono::steady_clock;

// The timer wakes the loop this long before a deadline; the loop then polls
// without sleeping until it.
constexpr std::chrono::microseconds SPIN_BEFORE_DEADLINE{300};

// Keys of the loop's own descriptors in epoll; connections count from FIRST_CONNECTION.
constexpr std::uint64_t LISTEN_KEY = 0, STOP_KEY = 1, TIMER_KEY = 2, FIRST_CONNECTION = 3;

// One accepted socket; `in` holds decrypted bytes that do not yet end a request head.
struct Connection {
    int fd = -1;
    Handle<SSL, SSL_free> ssl;
    bool ready = false;  // handshake done
    std::string in;
};

// Reply bytes waiting for their deadline; if the connection is dropped first, send_due skips them.
struct Due {
    std::uint64_t connection;
    std::string bytes;
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The Host header of a request head, lower case, without a port.
std::string host_of(std::string_view head) {
    // Header names match in any case; the value loses leading spaces and everything from its first
    // colon, so "Host: Example.ORG:443" gives "example.org".
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find("\r\n", start);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(start, end - start);
        // When no CRLF is left, `start` passes the end and the loop stops after this line.
        start = end + 2;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || lower(line.substr(0, colon)) != "host") continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return lower(value.substr(0, value.find(':')));
    }
    return {};
}

// The target of the request line ("GET <target> HTTP/1.1").
std::string target_of(std::string_view head) {
    // "GET /a?b=1 HTTP/1.1" gives "/a?b=1"; a line without a space gives "", and one without a
    // second space gives the rest of the line.
    const std::string_view line = head.substr(0, head.find("\r\n"));
    const std::size_t start = line.find(' ');
    if (start == std::string_view::npos) return {};
    const std::string_view rest = line.substr(start + 1);
    return std::string(rest.substr(0, rest.find(' ')));
}

// Content-Length lets the client find the end of each reply without a close, and the loop never
// closes a connection after answering.
std::string reply_bytes(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

}  // namespace

struct LatencyStub::Impl {
    lanxi::testing::TempFolder dir;  // the CA file
    std::filesystem::path ca_pem;
    std::shared_ptr<SSL_CTX> ctx;
    int listen_fd = -1, epoll_fd = -1, stop_fd = -1, timer_fd = -1;
    int port = 0;
    // Atomic because the loop thread counts while a test thread reads it.
    std::atomic<std::size_t> accepted{0};

    std::mutex m;
    std::map<std::string, std::string> replies;  // guarded by m: host to reply bytes
    std::string other_reply;                     // guarded by m
    // When set, it wins over `replies`; set_replies clears it.
    std::function<std::string(const StubRequest&)> body_of;  // guarded by m: when set, it answers
    Clock::duration latency{};                   // guarded by m

    // The loop thread's own.
    std::map<std::uint64_t, Connection> connections;
    std::uint64_t next_key = FIRST_CONNECTION;
    // Ordered by deadline so begin() is the earliest; equal deadlines keep the order they were
    // added in, so replies on one connection go out in request order.
    std::multimap<Clock::time_point, Due> due;
    // The absolute time last armed; reset when the timer fires so that the same deadline can be
    // armed again.
    Clock::time_point timer_set_for{};
    std::thread loop;

    explicit Impl(const std::vector<std::string>& hosts) {
        // Writing to a peer that has closed then fails with an error instead of ending the
        // process.
        std::signal(SIGPIPE, SIG_IGN);
        ca_pem = dir.path() / "ca.pem";
        ctx = make_server_tls(hosts, ca_pem);
        other_reply = reply_bytes("");

        listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed port asks the kernel for any free port; getsockname then reads which one it
        // gave.
        if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd, 256) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        socklen_t len = sizeof addr;
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        epoll_fd = epoll_create1(EPOLL_CLOEXEC);
        stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (epoll_fd < 0 || stop_fd < 0 || timer_fd < 0) throw std::runtime_error("epoll set-up");
        // The keys let run() tell its own descriptors from connections.
        watch(listen_fd, LISTEN_KEY);
        watch(stop_fd, STOP_KEY);
        watch(timer_fd, TIMER_KEY);
        loop = std::thread([this] { run(); });
    }

    ~Impl() {
        std::uint64_t one = 1;
        (void)!::write(stop_fd, &one, sizeof one);
        loop.join();
        // Connections are closed only after the join, once the loop thread no longer touches them.
        for (auto& [key, c] : connections) ::close(c.fd);
        for (int fd : {listen_fd, epoll_fd, stop_fd, timer_fd}) ::close(fd);
    }

    void watch(int fd, std::uint64_t key) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = key;
        if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) throw std::runtime_error("epoll_ctl");
    }

    void run() {
        // The deadlines are kept to the microsecond: no timer slack here.
        prctl(PR_SET_TIMERSLACK, 1UL);
        epoll_event events[64];
        for (;;) {
            send_due();
            // Within 300 µs of the earliest deadline, or past it, epoll_wait gets a zero timeout
            // and the loop spins. Example: a deadline 1000 µs away arms the timer for 700 µs from
            // now; when it fires, the loop spins, calling send_due, until the deadline passes.
            const bool spinning = !due.empty() && due.begin()->first - Clock::now() <= SPIN_BEFORE_DEADLINE;
            if (!due.empty() && !spinning) arm_timer(due.begin()->first - SPIN_BEFORE_DEADLINE);
            int n = epoll_wait(epoll_fd, events, 64, spinning ? 0 : -1);
            for (int i = 0; i < n; ++i) {
                const std::uint64_t key = events[i].data.u64;
                // Stop wins at once, even over other events in the same batch.
                if (key == STOP_KEY) return;
                if (key == LISTEN_KEY) {
                    accept_all();
                } else if (key == TIMER_KEY) {
                    std::uint64_t expirations = 0;
                    (void)!::read(timer_fd, &expirations, sizeof expirations);
                    timer_set_for = {};
                } else {
                    read_requests(key);
                }
            }
        }
    }

    void arm_timer(Clock::time_point at) {
        if (at == timer_set_for) return;
        timer_set_for = at;
        // The steady_clock time is taken as an absolute CLOCK_MONOTONIC time.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
        itimerspec spec{};
        spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
        // An all-zero it_value would disarm the timer, so a time at zero fires after one
        // nanosecond instead.
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
        timerfd_settime(timer_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
    }

    void accept_all() {
        for (;;) {
            // Accepts until the non-blocking listener has nothing left.
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            ++accepted;
            int one = 1;
            // Small replies go out at once instead of waiting on Nagle's algorithm.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Connection c;
            c.fd = fd;
            c.ssl.reset(SSL_new(ctx.get()));
            // A socket that cannot get an SSL is closed, though it is already counted in
            // `accepted`.
            if (!c.ssl || SSL_set_fd(c.ssl.get(), fd) != 1) {
                ::close(fd);
                continue;
            }
            SSL_set_accept_state(c.ssl.get());
            const std::uint64_t key = next_key++;
            watch(fd, key);
            connections.emplace(key, std::move(c));
            // Starts the handshake now rather than waiting for the next epoll round.
            read_requests(key);
        }
    }

    // The socket leaves epoll before it is closed; replies still due for this key are skipped
    // later.
    void drop(std::uint64_t key) {
        auto it = connections.find(key);
        if (it == connections.end()) return;
        epoll_ctl(epoll_fd, EPOLL_CTL_DEL, it->second.fd, nullptr);
        ::close(it->second.fd);
        connections.erase(it);
    }

    // Waits until the socket takes more; false on failure.
    static bool wait_writable(int fd) {
        // Waits at most one second; false on timeout or error.
        pollfd p{fd, POLLOUT, 0};
        return ::poll(&p, 1, 1000) == 1;
    }

    void read_requests(std::uint64_t key) {
        auto it = connections.find(key);
        if (it == connections.end()) return;
        Connection& c = it->second;
        // On WANT_READ the handshake resumes at the next readable event. After WANT_WRITE it waits
        // for writability and still returns, and the handshake also resumes on a later readable
        // event.
        if (!c.ready) {
            int rc = SSL_do_handshake(c.ssl.get());
            if (rc != 1) {
                int error = SSL_get_error(c.ssl.get(), rc);
                if (error == SSL_ERROR_WANT_READ) return;
                if (error != SSL_ERROR_WANT_WRITE || !wait_writable(c.fd)) drop(key);
                return;
            }
            c.ready = true;
        }
        char chunk[16384];
        for (;;) {
            // Reads until WANT_READ because the SSL object can hold decrypted data that epoll
            // cannot see.
            int n = SSL_read(c.ssl.get(), chunk, sizeof chunk);
            if (n <= 0) {
                int error = SSL_get_error(c.ssl.get(), n);
                if (error == SSL_ERROR_WANT_READ) return;
                if (error == SSL_ERROR_WANT_WRITE && wait_writable(c.fd)) continue;
                drop(key);
                return;
            }
            // One time for the whole chunk, so every head in it shares a deadline.
            const Clock::time_point arrived = Clock::now();
            c.in.append(chunk, static_cast<std::size_t>(n));
            // Only heads are parsed; nothing after the blank line is taken as a body.
            for (std::size_t end; (end = c.in.find("\r\n\r\n")) != std::string::npos;) {
                const std::string_view head = std::string_view(c.in).substr(0, end);
                StubRequest request{host_of(head), target_of(head), {}};
                // The request is built before this erase because `head` points into `in`.
                c.in.erase(0, end + 4);
                // body_of runs under the lock, so a setter waits until it returns.
                std::lock_guard lock(m);
                if (body_of) {
                    due.emplace(arrived + latency, Due{key, reply_bytes(body_of(request))});
                    continue;
                }
                auto reply = replies.find(request.host);
                due.emplace(arrived + latency, Due{key, reply == replies.end() ? other_reply : reply->second});
            }
        }
    }

    // Writes every reply whose deadline has come.
    void send_due() {
        // Extracting removes the entry before writing, so a dropped connection's reply is
        // discarded and never retried.
        while (!due.empty() && due.begin()->first <= Clock::now()) {
            auto node = due.extract(due.begin());
            auto it = connections.find(node.mapped().connection);
            if (it == connections.end()) continue;
            const std::string& bytes = node.mapped().bytes;
            for (;;) {
                // Each retry can block the loop for up to a second, delaying every other
                // connection's replies.
                int n = SSL_write(it->second.ssl.get(), bytes.data(), static_cast<int>(bytes.size()));
                if (n > 0) break;
                int error = SSL_get_error(it->second.ssl.get(), n);
                if ((error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) && wait_writable(it->second.fd))
                    continue;
                drop(node.mapped().connection);
                break;
            }
        }
    }
};

LatencyStub::LatencyStub(std::vector<std::string> hosts) : impl_(std::make_unique<Impl>(hosts)) {}
LatencyStub::~LatencyStub() = default;

void LatencyStub::set_replies(std::vector<std::pair<std::string, std::string>> by_host, std::string other,
                              std::chrono::microseconds latency) {
    std::lock_guard lock(impl_->m);
    impl_->replies.clear();
    // Keys are lowered to match host_of, which returns lower case.
    for (auto& [host, body] : by_host) impl_->replies[lower(host)] = reply_bytes(body);
    impl_->other_reply = reply_bytes(other);
    // Clearing the maker lets these replies take effect again.
    impl_->body_of = nullptr;
    impl_->latency = latency;
}

void LatencyStub::set_reply_maker(std::function<std::string(const StubRequest&)> body_of,
                                  std::chrono::microseconds latency) {
    std::lock_guard lock(impl_->m);
    impl_->body_of = std::move(body_of);
    // The host table stays in place but is not used while the maker is set.
    impl_->latency = latency;
}

// In curl CONNECT_TO form, the empty host and port match any host and port, so every request goes
// to this listener.
std::string LatencyStub::connect_to() const { return "::127.0.0.1:" + std::to_string(impl_->port); }
const std::filesystem::path& LatencyStub::ca_file() const { return impl_->ca_pem; }
HttpRouting LatencyStub::routing() const { return HttpRouting{{connect_to()}, impl_->ca_pem.string()}; }
std::size_t LatencyStub::accepted_connections() const { return impl_->accepted.load(); }

}  // namespace lanxi::test
