/*
 * Runs a loopback test server that answers HTTPS, and on request plain HTTP and a bare TCP
 * greeting, from a table of routes the test sets. Construction makes a throwaway CA and a server
 * certificate for the given host names, writes the CA to a PEM file for clients to trust, opens
 * the listeners and starts one accept thread that hands each connection to its own worker thread.
 * Workers read a request head, choose a reply under the shared mutex, may wait on a gate or a
 * delay, then send it or inject a fault such as a reset, a stall or a cut body. Destruction sets
 * `stopping`, shuts open sockets, wakes the accept thread through a pipe and joins every thread.
 * JSON route descriptions become the same reply and route types.
 */
#include "https_stub.hpp"
#include "temp_folder.hpp"

#include "platform/files.hpp"
#include "platform/handle.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <brotli/encode.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <csignal>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace lanxi::test {

namespace {

// ---- OpenSSL handles ----

using Pkey = Handle<EVP_PKEY, EVP_PKEY_free>;
using Cert = Handle<X509, X509_free>;
using Ssl = Handle<SSL, SSL_free>;
using Bio = Handle<BIO, BIO_free>;

// Builds the message from the oldest entry on OpenSSL's error queue, which names the first call
// that failed, after the caller's `what`.
[[noreturn]] void openssl_failed(const char* what) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error(std::string(what) + ": " + buf);
}

// OpenSSL setters report success as 1 and failure as 0 or a negative value, so any value at or
// below zero throws.
void check(int ok, const char* what) {
    if (ok <= 0) openssl_failed(what);
}

// Every call makes a fresh P-256 key pair; nothing is cached, so each stub has its own keys.
Pkey new_key() {
    Pkey key(EVP_EC_gen("P-256"));
    if (!key) openssl_failed("EVP_EC_gen");
    return key;
}

// `value` uses OpenSSL's extension config syntax, e.g. "critical,CA:TRUE"; the context names
// issuer and subject so "hash" and "keyid:always" can be computed from their keys.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) openssl_failed("X509V3_EXT_conf_nid");
    check(X509_add_ext(cert, ext, -1), "X509_add_ext");
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`; self-signed when issuer is null.
Cert make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, long serial) {
    Cert cert(X509_new());
    if (!cert) openssl_failed("X509_new");
    X509* x = cert.get();
    // Version 2 is X.509 v3 (the field is zero-based), which the extensions added later need.
    check(X509_set_version(x, 2), "X509_set_version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(x), serial), "serial");
    // Valid from an hour in the past, so small clock differences do not reject it, until seven
    // days ahead.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
    check(X509_set_pubkey(x, key), "X509_set_pubkey");
    X509_NAME* name = X509_get_subject_name(x);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                                     -1, -1, 0),
          "subject");
    // The certificate leaves here unsigned; the caller adds extensions first and signs last, since
    // the signature covers them.
    X509* signer = issuer ? issuer : x;
    check(X509_set_issuer_name(x, X509_get_subject_name(signer)), "issuer");
    return cert;
}

// Only the CA certificate is written to disk; the server key and certificate go into the TLS
// context.
struct Certificates {
    Pkey ca_key, server_key;
    Cert ca, server;
};

// Builds a two-level chain: a CA certificate allowed to sign certificates, then a server
// certificate signed with the CA key. The serial counter is atomic and shared by every stub in the
// process, so each call takes two fresh serials, e.g. 1 and 2, then 3 and 4.
Certificates make_certificates(const std::vector<std::string>& hosts) {
    static std::atomic<long> serial{1};
    Certificates c;
    c.ca_key = new_key();
    c.ca = make_cert(c.ca_key.get(), "lanxi test CA", nullptr, serial++);
    add_ext(c.ca.get(), c.ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(c.ca.get(), c.ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(c.ca.get(), c.ca.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(c.ca.get(), c.ca_key.get(), EVP_sha256()), "sign CA");

    c.server_key = new_key();
    c.server = make_cert(c.server_key.get(), "lanxi test server", c.ca.get(), serial++);
    std::string san = "DNS:localhost,IP:127.0.0.1";
    for (const auto& h : hosts) san += ",DNS:" + h;
    add_ext(c.server.get(), c.ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_ext(c.server.get(), c.ca.get(), NID_key_usage, "critical,digitalSignature");
    add_ext(c.server.get(), c.ca.get(), NID_ext_key_usage, "serverAuth");
    add_ext(c.server.get(), c.ca.get(), NID_subject_key_identifier, "hash");
    // "keyid:always" copies the issuer's subject key identifier, which is why the CA got its
    // "hash" identifier before it was signed.
    add_ext(c.server.get(), c.ca.get(), NID_authority_key_identifier, "keyid:always");
    add_ext(c.server.get(), c.ca.get(), NID_subject_alt_name, san);
    // Signing comes after every extension because the signature covers them; an extension added
    // later would not verify.
    check(X509_sign(c.server.get(), c.ca_key.get(), EVP_sha256()), "sign server");
    return c;
}

void write_pem(const std::filesystem::path& file, X509* cert) {
    Bio bio(BIO_new_file(file.c_str(), "w"));
    if (!bio) openssl_failed("BIO_new_file");
    check(PEM_write_bio_X509(bio.get(), cert), "PEM_write_bio_X509");
}

// ---- bodies ----

std::string gzip(std::string_view data) {
    // windowBits 15 + 16 asks zlib for a gzip wrapper (header and CRC trailer) rather than a bare
    // zlib stream, matching "Content-Encoding: gzip".
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound gives the worst case for the zlib wrapper; 32 spare bytes cover the larger gzip
    // header and trailer so one Z_FINISH call can complete, after which the buffer is cut to
    // total_out.
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // The stream is ended before the result is checked so zlib's state is freed on both paths.
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::string brotli(std::string_view data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    // A zero bound still gets a 64-byte buffer; `size` is in and out, the capacity on entry and
    // the written length on return.
    std::string out(size ? size : 64, '\0');
    size = out.size();
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("BrotliEncoderCompress");
    out.resize(size);
    return out;
}

// Only the reason phrase of the status line; codes not listed, 304 among them, get the generic
// word "Status".
const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// Casting to unsigned char keeps bytes above 127 from reaching tolower as negative values; used
// for header names and hosts, which are compared case-insensitively.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

// Trims spaces and tabs from both ends plus a trailing carriage return, for header names and
// values.
std::string_view strip(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

StubReply StubReply::text(std::string body, int status) {
    StubReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// A redirect has an empty body and only a Location header; the caller picks the status.
StubReply StubReply::redirect(std::string location, int status) {
    StubReply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

// Starts from a text reply, then records which fault to inject and `after`, the byte count the cut
// and body faults keep.
StubReply StubReply::failing(Fault fault, std::size_t after, std::string body) {
    StubReply r = text(std::move(body));
    r.fault = fault;
    r.fault_after = after;
    return r;
}

// The bytes put on the wire; compression runs for each reply, so the Content-Length written later
// counts compressed bytes.
std::string StubReply::sent_body() const {
    switch (encoding) {
        case Encoding::gzip: return gzip(body);
        case Encoding::br: return brotli(body);
        case Encoding::identity: break;
    }
    return body;
}

// Names are stored lowercased by parse_request, so callers pass lowercase names; the first match
// wins and a missing header reads as an empty string, the same as an empty value.
std::string StubRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return {};
}

namespace {

// Form-style decoding: "a+b%2Fc" becomes "a b/c". A '%' not followed by two hex digits is copied
// as it stands.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Each {{name}} of the body becomes the request's query value, as it stands
// inside a JSON string.
std::string fill_query(const std::string& body, const StubRequest& req) {
    std::string out;
    std::size_t at = 0;
    // A "{{" with no closing "}}" stops the scan and the rest of the body, that "{{" included, is
    // copied unchanged; a name absent from the query fills in as empty.
    for (std::size_t open; (open = body.find("{{", at)) != std::string::npos;) {
        std::size_t close = body.find("}}", open + 2);
        if (close == std::string::npos) break;
        // The value is rendered as a JSON string and its first and last characters, the quotes,
        // are dropped, so a value a"b lands as a\"b and the body stays valid JSON inside its own
        // quotes.
        std::string quoted = to_compact(Json(req.query(body.substr(open + 2, close - open - 2))));
        out.append(body, at, open - at).append(quoted, 1, quoted.size() - 2);
        at = close + 2;
    }
    return out.append(body, at);
}

}  // namespace

// Walks the query pair by pair, decoding each name before comparing, so "a%20b=1" matches name "a
// b"; the first match wins. A pair without '=' or a target without '?' gives an empty value.
std::string StubRequest::query(const std::string& name) const {
    std::size_t start = target.find('?');
    if (start == std::string::npos) return {};
    std::string_view rest = std::string_view(target).substr(start + 1);
    while (!rest.empty()) {
        std::size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        std::size_t eq = pair.find('=');
        if (percent_decode(pair.substr(0, eq)) == name)
            return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
    return {};
}

// Each call makes a new CA, so the written CA file trusts only the server certificate of this one
// context; the context is freed with SSL_CTX_free when the last owner lets go.
std::shared_ptr<SSL_CTX> make_server_tls(const std::vector<std::string>& hosts, const std::filesystem::path& ca_file) {
    Certificates certs = make_certificates(hosts);
    write_pem(ca_file, certs.ca.get());
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), ReleaseWith<SSL_CTX_free>{});
    if (!ctx) openssl_failed("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    check(SSL_CTX_use_certificate(ctx.get(), certs.server.get()), "use certificate");
    check(SSL_CTX_use_PrivateKey(ctx.get(), certs.server_key.get()), "use key");
    return ctx;
}

// ---- the server ----

struct HttpsStub::Impl {
    Options options;
    lanxi::testing::TempFolder dir;  // the CA file
    std::filesystem::path ca_pem;
    std::shared_ptr<SSL_CTX> ctx;
    // https speaks TLS, plain_http serves the same routes without TLS, and plain_tcp only greets
    // and drains.
    enum class Kind { https, plain_http, plain_tcp };
    struct Listener {
        Listener(Kind k, int socket_fd) : kind(k), fd(socket_fd) {}
        Kind kind;
        UniqueFd fd;
        // The port actually bound, read back after bind because a wanted port of 0 lets the kernel
        // choose.
        int port = 0;
        // Atomic because the accept thread increments it without holding `m` while count() reads
        // it from other threads.
        std::atomic<std::size_t> accepted{0};
    };
    // Fixed once built: the HTTPS listener first, then the plain ones asked for.
    std::vector<std::unique_ptr<Listener>> listeners;
    // Self-pipe: writing one byte to wake[1] makes the accept thread's poll return so it can exit.
    int wake[2] = {-1, -1};

    // Guards `stopping`, routes, fallback, log, open_fds, released and workers; `cv` signals both
    // a stop and a newly released gate.
    mutable std::mutex m;
    std::condition_variable cv;
    bool stopping = false;
    std::vector<StubRoute> routes;
    // Sent when no route matches; set_default replaces it.
    StubReply fallback = StubReply::text("no route", 404);
    std::vector<StubRequest> log;
    // Descriptors of connections not yet released; the destructor shuts them down so workers
    // blocked in reads or writes return.
    std::set<int> open_fds;
    std::set<std::string> released;  // gates let go
    std::vector<std::thread> workers;
    std::thread acceptor;

    explicit Impl(Options o) : options(std::move(o)) {
        // A client that hangs up while we write must not end the test process.
        std::signal(SIGPIPE, SIG_IGN);
        ca_pem = dir.path() / "ca.pem";
        ctx = make_server_tls(options.hosts, ca_pem);
        // The HTTPS listener is created first, which port() relies on when it takes
        // listeners.front(); the plain ones take any free port.
        listen_on(Kind::https, options.port);
        if (options.plain_http) listen_on(Kind::plain_http, 0);
        if (options.plain_tcp) listen_on(Kind::plain_tcp, 0);
        if (pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        // Started last: the accept thread reads listeners and the wake pipe without the lock, so
        // both must be complete before it runs.
        acceptor = std::thread([this] { accept_loop(); });
    }

    void listen_on(Kind kind, int wanted_port) {
        auto l = std::make_unique<Listener>(kind, ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int fd = l->fd.get();
        if (fd < 0) throw std::runtime_error("socket");
        int one = 1;
        // SO_REUSEADDR lets a fixed port be bound again right after an earlier stub closed it; the
        // backlog of 256 lets connections queue while the single accept thread catches up.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr = loopback(wanted_port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 256) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(wanted_port));
        socklen_t len = sizeof addr;
        // Reads back the real port, e.g. a wanted port 0 might come back as 41873.
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        l->port = ntohs(addr.sin_port);
        listeners.push_back(std::move(l));
    }

    // At most one listener of each kind exists; null when that kind was not asked for.
    const Listener* listener(Kind kind) const {
        for (const auto& l : listeners)
            if (l->kind == kind) return l.get();
        return nullptr;
    }

    ~Impl() {
        {
            std::lock_guard lock(m);
            // Shutting the sockets down under the lock unblocks workers stuck in reads and writes;
            // the cv notification then ends gate, delay and stall waits.
            stopping = true;
            for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
        }
        cv.notify_all();
        (void)!::write(wake[1], "x", 1);
        // The acceptor is joined before the workers are collected, so no thread can be added to
        // `workers` after the swap.
        acceptor.join();
        std::vector<std::thread> all;
        {
            std::lock_guard lock(m);
            all.swap(workers);
        }
        for (auto& t : all) t.join();
        // What is left here are connections never released, such as HTTPS ones accepted while
        // stall_handshake was set, which never got a worker.
        for (int fd : open_fds) ::close(fd);
        ::close(wake[0]);
        ::close(wake[1]);
    }

    using Clock = std::chrono::steady_clock;
    // A timer wake-up comes tens of microseconds late, and later on a busy
    // machine: sleep until shortly before the deadline, then spin up to it.
    static constexpr std::chrono::microseconds SPIN_BEFORE_DEADLINE{300};

    // Until `deadline`; false when the stub is stopping.
    bool pause_until(Clock::time_point deadline) {
        {
            // Waits on `cv` so a stop ends the pause at once, and wakes 300 microseconds early to
            // spin the rest; e.g. a 50 ms delay waits until 49.7 ms after arrival, then spins. A
            // deadline already past returns straight away.
            std::unique_lock lock(m);
            if (cv.wait_until(lock, deadline - SPIN_BEFORE_DEADLINE, [&] { return stopping; })) return false;
        }
        while (Clock::now() < deadline) {
        }
        // Checked again because a stop may have begun during the spin.
        std::lock_guard lock(m);
        return !stopping;
    }
    // Used by the stall faults: the worker keeps its connection open until the stub is destroyed.
    void wait_for_stop() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return stopping; });
    }
    // Until `gate` is released; false when the stub is stopping.
    bool wait_for_release(const std::string& gate) {
        // A released gate stays released, so every later request held on the same gate passes at
        // once.
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return stopping || released.count(gate) > 0; });
        return !stopping;
    }

    // One poll covers every listener plus the wake pipe's read end, kept last; any event on the
    // pipe ends the loop, and each ready listener accepts one connection per round.
    void accept_loop() {
        std::vector<pollfd> fds;
        for (const auto& l : listeners) fds.push_back({l->fd.get(), POLLIN, 0});
        fds.push_back({wake[0], POLLIN, 0});
        for (;;) {
            // A failed poll, e.g. interrupted by a signal, is simply retried.
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds.back().revents) return;
            for (std::size_t i = 0; i < listeners.size(); ++i) {
                if (!fds[i].revents) continue;
                Listener& l = *listeners[i];
                int fd = ::accept4(l.fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                // Counted before the stopping check, so a connection arriving during shutdown is
                // still counted.
                ++l.accepted;
                std::lock_guard lock(m);
                if (stopping) {
                    ::close(fd);
                    return;
                }
                open_fds.insert(fd);
                // With stall_handshake, HTTPS connections are accepted and counted but never
                // served, so the client's TLS handshake hangs until the destructor closes the
                // socket.
                if (l.kind == Kind::https && options.stall_handshake) continue;
                Kind kind = l.kind;
                // One thread per connection; threads are joined only in the destructor, so
                // `workers` grows with every connection.
                workers.emplace_back([this, fd, kind] { serve(fd, kind); });
            }
        }
    }

    // The descriptor leaves open_fds under the lock before it is closed, so the destructor never
    // shuts down or closes a number the kernel may already have handed out again.
    void release(int fd, bool reset) {
        {
            std::lock_guard lock(m);
            open_fds.erase(fd);
        }
        if (reset) {
            // SO_LINGER with a zero timeout makes close send a reset instead of an orderly end,
            // dropping unsent data.
            linger l{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(fd);
    }

    // One connection's bytes, through TLS or plain.
    struct Channel {
        SSL* ssl = nullptr;  // null: plain
        int fd = -1;
        // Both paths return a byte count, 0 at an orderly end or a negative value on error;
        // callers treat anything at or below 0 as the end.
        int read(char* buf, int n) const {
            return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(::recv(fd, buf, static_cast<std::size_t>(n), 0));
        }
        // MSG_NOSIGNAL keeps a peer that has gone from raising SIGPIPE on the plain path.
        int write(const char* buf, int n) const {
            return ssl ? SSL_write(ssl, buf, n)
                       : static_cast<int>(::send(fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL));
        }
    };

    static bool send_all(const Channel& ch, std::string_view data) {
        while (!data.empty()) {
            // At most 64 KiB per call, since the count passes through an int; partial writes are
            // continued by the loop.
            int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 16));
            int n = ch.write(data.data(), chunk);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads one request head; false when the connection ends first.
    static bool read_head(const Channel& ch, std::string& buffer, std::string& head) {
        // Bytes after the blank line stay in `buffer` for the next head, so pipelined requests are
        // kept; request bodies are not read apart, so anything after a head counts as the start of
        // the next one.
        for (;;) {
            if (std::size_t end = buffer.find("\r\n\r\n"); end != std::string::npos) {
                head = buffer.substr(0, end);
                buffer.erase(0, end + 4);
                return true;
            }
            char chunk[4096];
            int n = ch.read(chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The target is the text between the first two spaces of the request line, e.g. "GET /s?q=1
    // HTTP/1.1" gives "/s?q=1"; method and version are not kept, header lines without ':' are
    // skipped, names are lowercased and values stripped.
    static StubRequest parse_request(const std::string& head) {
        StubRequest req;
        std::string_view rest = head;
        std::size_t eol = rest.find("\r\n");
        std::string_view line = rest.substr(0, eol);
        std::size_t sp1 = line.find(' ');
        std::size_t sp2 = line.find(' ', sp1 + 1);
        if (sp1 != std::string_view::npos) req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
        while (!rest.empty()) {
            eol = rest.find("\r\n");
            line = rest.substr(0, eol);
            rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            req.headers.emplace_back(lower(strip(line.substr(0, colon))), std::string(strip(line.substr(colon + 1))));
        }
        // The port is cut at the last colon unless the host contains ']' (a bracketed IPv6
        // literal), so "Example.COM:8443" becomes "example.com".
        std::string host = req.header("host");
        if (std::size_t colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
            host.resize(colon);
        req.host = lower(host);
        return req;
    }

    // Paths under "/__stub/" are control endpoints for tests in other processes: answered before
    // routing and never logged. Other requests are logged, then routes are tried in order and the
    // first match wins; an empty host or path matches anything, and every query pair must equal
    // the decoded value.
    StubReply choose(const StubRequest& req) {
        std::string path = req.target.substr(0, req.target.find('?'));
        std::lock_guard lock(m);
        if (path == "/__stub/requests") {
            Json list = Json::array();
            for (const auto& r : log) list.push_back(Json{{"host", r.host}, {"target", r.target}});
            return StubReply::text(to_compact(list));
        }
        if (path == "/__stub/connections") return StubReply::text(std::to_string(count(Kind::https)));
        if (path == "/__stub/plain_connections")
            return StubReply::text(
                to_compact(Json{{"http", count(Kind::plain_http)}, {"tcp", count(Kind::plain_tcp)}}));
        if (path == "/__stub/release") {
            // Does what HttpsStub::release does, from a request, so another process can free a
            // held reply; a missing gate parameter releases the empty name.
            released.insert(req.query("gate"));
            cv.notify_all();
            return StubReply::text("released");
        }
        log.push_back(req);
        for (const auto& route : routes) {
            if (!route.host.empty() && lower(route.host) != req.host) continue;
            if (!route.path.empty() && route.path != path) continue;
            if (!std::all_of(route.query.begin(), route.query.end(),
                             [&](const auto& kv) { return req.query(kv.first) == kv.second; }))
                continue;
            // A copy, so filling in query values never changes the stored route.
            StubReply reply = route.reply;
            if (reply.fill_query) reply.body = fill_query(reply.body, req);
            return reply;
        }
        return fallback;
    }

    // Zero for a kind of listener that was not asked for.
    std::size_t count(Kind kind) const {
        const Listener* l = listener(kind);
        return l ? l->accepted.load() : 0;
    }

    void serve(int fd, Kind kind) {
        // Replies are timed to the microsecond: no timer slack for this thread,
        // and no small write held back waiting for the client's delayed ACK.
        prctl(PR_SET_TIMERSLACK, 1UL);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        bool reset = false;
        // The plain TCP listener never speaks HTTP.
        if (kind == Kind::plain_tcp) {
            greet_and_drain(fd);
        } else if (kind == Kind::plain_http) {
            reset = serve_requests(Channel{nullptr, fd});
        } else {
            // If the TLS object cannot be made or bound, or the handshake fails, no request is
            // read and the connection closes normally.
            Ssl ssl(SSL_new(ctx.get()));
            if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1)
                reset = serve_requests(Channel{ssl.get(), fd});
        }
        release(fd, reset);
    }

    // Until the peer has acknowledged every byte sent (a generous bound: the
    // peer's kernel does this, whatever its program is doing); true then.
    bool wait_until_acknowledged(int fd) {
        // SIOCOUTQ reports bytes still in the send queue, which leave it once the peer
        // acknowledges them. Polled every millisecond; a failing ioctl, an empty queue or 30
        // seconds all return true, and only a stop returns false. E.g. 1000 bytes sent: the queue
        // drops to 0 after the peer's ACK, then the caller resets.
        const auto give_up = Clock::now() + std::chrono::seconds(30);
        for (;;) {
            int queued = 0;
            if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0) return true;
            if (Clock::now() > give_up) return true;
            std::unique_lock lock(m);
            if (cv.wait_for(lock, std::chrono::milliseconds(1), [&] { return stopping; })) return false;
        }
    }

    // What an FTP server says first; then reads until the client leaves.
    static void greet_and_drain(int fd) {
        // Nothing the client sends is answered; the loop ends when the client closes or a read
        // fails.
        constexpr std::string_view greeting = "220 lanxi stub ready\r\n";
        if (!send_all(Channel{nullptr, fd}, greeting)) return;
        char chunk[512];
        while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
        }
    }

    // Answers requests until the connection ends; true when it must end in a reset.
    bool serve_requests(const Channel& ch) {
        // Loops once per request on a kept-alive connection; true is returned only for
        // reset_before_head, and for reset_body once the bytes are acknowledged.
        std::string buffer, head;
        while (read_head(ch, buffer, head)) {
            // A reply's delay counts from the arrival of its request.
            const Clock::time_point arrived = Clock::now();
            StubRequest req = parse_request(head);
            StubReply reply = choose(req);
            // The gate is awaited before the delay, but the delay still counts from arrival, so
            // held time uses it up: held 80 ms with a 50 ms delay means no further pause.
            if (!reply.hold.empty() && !wait_for_release(reply.hold)) return false;
            if (reply.delay_ms > 0 && !pause_until(arrived + std::chrono::milliseconds(reply.delay_ms))) return false;
            using Fault = StubReply::Fault;
            if (reply.fault == Fault::never_answer) {
                wait_for_stop();
                return false;
            }
            // Closes with a reset before any byte of the reply is sent.
            if (reply.fault == Fault::reset_before_head) return true;

            std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
            // Only the status line goes out, then the connection hangs until the stub stops.
            if (reply.fault == Fault::stall_in_head) {
                if (!send_all(ch, out)) return false;
                wait_for_stop();
                return false;
            }
            std::string body = reply.sent_body();
            if (reply.encoding == StubReply::Encoding::gzip)
                out += "Content-Encoding: gzip\r\n";
            else if (reply.encoding == StubReply::Encoding::br)
                out += "Content-Encoding: br\r\n";
            // The body is cut before Content-Length is computed, so the header matches the short
            // body, e.g. a 40-byte gzip body with fault_after 10 is sent as 10 bytes with
            // Content-Length 10 and the encoding header kept.
            if (reply.fault == Fault::cut_body) body.resize(std::min(body.size(), reply.fault_after));
            // 204 and 304 replies carry no body and no Content-Length.
            bool has_body = reply.status != 204 && reply.status != 304;
            if (!has_body) body.clear();
            for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
            if (has_body) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
            out += "\r\n";
            // Content-Length announces the full body but only fault_after bytes follow, e.g. a
            // 100-byte body with fault_after 30 sends 30.
            if (reply.fault == Fault::stall_body || reply.fault == Fault::reset_body) {
                out += body.substr(0, reply.fault_after);
                if (!send_all(ch, out)) return false;
                // A reset drops what is still unsent or unacknowledged; once
                // the client's end holds every byte, it keeps them for reading.
                if (reply.fault == Fault::reset_body) return wait_until_acknowledged(ch.fd);
                wait_for_stop();
                return false;
            }
            out += body;
            if (!send_all(ch, out)) return false;
        }
        // The peer ended the connection, so it closes normally.
        return false;
    }
};

HttpsStub::HttpsStub() : HttpsStub(Options{}) {}
HttpsStub::HttpsStub(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Destroying impl_ runs the shutdown sequence of Impl's destructor, joining every thread.
HttpsStub::~HttpsStub() = default;

// Replaces the whole table; requests chosen afterwards see it, while replies already chosen are
// copies and go on unchanged.
void HttpsStub::set_routes(std::vector<StubRoute> routes) {
    std::lock_guard lock(impl_->m);
    impl_->routes = std::move(routes);
}

// Appended routes rank after existing ones, since the first match wins.
void HttpsStub::add_route(StubRoute route) {
    std::lock_guard lock(impl_->m);
    impl_->routes.push_back(std::move(route));
}

void HttpsStub::set_default(StubReply reply) {
    std::lock_guard lock(impl_->m);
    impl_->fallback = std::move(reply);
}

// The lock is dropped before notifying so woken workers can take it at once.
void HttpsStub::release(const std::string& gate) {
    {
        std::lock_guard lock(impl_->m);
        impl_->released.insert(gate);
    }
    impl_->cv.notify_all();
}

// front() is always the HTTPS listener, which the constructor creates first.
int HttpsStub::port() const { return impl_->listeners.front()->port; }
// Zero when no plain HTTP listener was asked for.
int HttpsStub::plain_http_port() const {
    auto* l = impl_->listener(Impl::Kind::plain_http);
    return l ? l->port : 0;
}
int HttpsStub::plain_tcp_port() const {
    auto* l = impl_->listener(Impl::Kind::plain_tcp);
    return l ? l->port : 0;
}
const std::filesystem::path& HttpsStub::ca_file() const { return impl_->ca_pem; }

std::string HttpsStub::connect_to() const {
    std::string list;
    if (int p = plain_http_port()) list += ":80:127.0.0.1:" + std::to_string(p) + ",";
    if (int p = plain_tcp_port()) list += ":21:127.0.0.1:" + std::to_string(p) + ",";
    return list + "::127.0.0.1:" + std::to_string(port());
}

// The same list and CA file a client would be given, parsed into HttpRouting.
HttpRouting HttpsStub::routing() const {
    return parse_http_routing(connect_to().c_str(), impl_->ca_pem.c_str());
}

std::size_t HttpsStub::accepted_connections() const { return impl_->count(Impl::Kind::https); }
std::size_t HttpsStub::plain_http_connections() const { return impl_->count(Impl::Kind::plain_http); }
std::size_t HttpsStub::plain_tcp_connections() const { return impl_->count(Impl::Kind::plain_tcp); }

// A copy taken under the lock; control requests to "/__stub/" paths never appear in it.
std::vector<StubRequest> HttpsStub::requests() const {
    std::lock_guard lock(impl_->m);
    return impl_->log;
}

void HttpsStub::clear_requests() {
    std::lock_guard lock(impl_->m);
    impl_->log.clear();
}

// Host names tests send to the stub; given as hosts, they land in the server certificate's subject
// alternative names.
std::vector<std::string> HttpsStub::default_hosts() {
    return {"www.baidu.com",       "m.baidu.com",          "sug.so.360.cn",
            "m.sm.cn",             "sugs.m.sm.cn",         "sor.html5.qq.com",
            "s.search.bilibili.com", "search.video.iqiyi.com", "suggest.video.iqiyi.com",
            "c.y.qq.com",          "suggest.taobao.com",   "mobile.yangkeduo.com",
            "api.bing.com",        "api.ipify.org"};
}

// Sends the whole request, half-closes the write side so the server sees the end of input, then
// reads until the server closes; against the TCP listener this returns the greeting, against plain
// HTTP every reply.
std::string plain_exchange(int port, std::string_view request) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw std::runtime_error("socket");
    sockaddr_in addr = loopback(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    for (std::string_view rest = request; !rest.empty();) {
        ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send");
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd.get(), SHUT_WR);
    std::string answer;
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd.get(), chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
    return answer;
}

// ---- route files ----

namespace {

// Two hex digits per byte, e.g. "4142" gives "AB"; an odd length throws.
std::string from_hex(const std::string& hex) {
    if (hex.size() % 2) throw std::invalid_argument("body_hex of odd length");
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

StubReply stub_reply_from_json(const Json& desc) {
    StubReply r;
    r.status = desc.value("status", 200);
    // body_hex wins over body when both are present; absent keys leave an empty body.
    r.body = desc.contains("body_hex") ? from_hex(desc.at("body_hex").get<std::string>())
                                       : desc.value("body", std::string());
    if (auto it = desc.find("headers"); it != desc.end())
        for (const auto& [k, v] : it->items()) r.headers.emplace_back(k, v.get<std::string>());
    // A location adds a Location header and sets 302 unless the description gives its own status.
    if (auto it = desc.find("location"); it != desc.end()) {
        r.headers.emplace_back("Location", it->get<std::string>());
        if (!desc.contains("status")) r.status = 302;
    }
    // An unknown encoding or fault name throws, so a misspelt route file fails loudly.
    std::string enc = desc.value("encoding", std::string());
    if (enc == "gzip")
        r.encoding = StubReply::Encoding::gzip;
    else if (enc == "br")
        r.encoding = StubReply::Encoding::br;
    else if (!enc.empty())
        throw std::invalid_argument("unknown encoding " + enc);
    r.fill_query = desc.value("fill_query", false);
    r.delay_ms = desc.value("delay_ms", 0);
    r.hold = desc.value("hold", std::string());
    std::string fault = desc.value("fault", std::string());
    using Fault = StubReply::Fault;
    if (fault == "never_answer")
        r.fault = Fault::never_answer;
    else if (fault == "reset_before_head")
        r.fault = Fault::reset_before_head;
    else if (fault == "stall_in_head")
        r.fault = Fault::stall_in_head;
    else if (fault == "stall_body")
        r.fault = Fault::stall_body;
    else if (fault == "reset_body")
        r.fault = Fault::reset_body;
    else if (fault == "cut_body")
        r.fault = Fault::cut_body;
    else if (!fault.empty())
        throw std::invalid_argument("unknown fault " + fault);
    r.fault_after = desc.value("fault_after", std::size_t{0});
    return r;
}

// One JSON object holds the match fields, host, path and query, next to the reply fields read by
// stub_reply_from_json.
StubRoute stub_route_from_json(const Json& desc) {
    StubRoute route{desc.value("host", std::string()), desc.value("path", std::string()), stub_reply_from_json(desc)};
    if (auto it = desc.find("query"); it != desc.end())
        for (const auto& [k, v] : it->items()) route.query.emplace_back(k, v.get<std::string>());
    return route;
}

}  // namespace lanxi::test
