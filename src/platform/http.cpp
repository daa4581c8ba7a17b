#include "platform/http.hpp"

#include "platform/body_decoder.hpp"
#include "platform/handle.hpp"
#include "text/text.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace lanxi {

namespace {

// ---- RAII handles and typed option setters ----

using CurlEasy = Handle<CURL, curl_easy_cleanup>;
using CurlMulti = Handle<CURLM, curl_multi_cleanup>;
using CurlShare = Handle<CURLSH, curl_share_cleanup>;
using CurlSlist = Handle<curl_slist, curl_slist_free_all>;

using WriteFn = size_t (*)(char*, size_t, size_t, void*);

// Collects the first failing option so that one check covers a whole set-up.
class EasyOptions {
public:
    explicit EasyOptions(CURL* h) : h_(h) {}
    void set(CURLoption o, long v) { keep(curl_easy_setopt(h_, o, v)); }
    void set(CURLoption o, const char* v) { keep(curl_easy_setopt(h_, o, v)); }
    void set(CURLoption o, const std::string& v) { set(o, v.c_str()); }
    void set(CURLoption o, void* v) { keep(curl_easy_setopt(h_, o, v)); }
    void set(CURLoption o, curl_slist* v) { keep(curl_easy_setopt(h_, o, v)); }
    void set(CURLoption o, WriteFn v) { keep(curl_easy_setopt(h_, o, v)); }
    CURLcode result() const { return first_; }

private:
    void keep(CURLcode c) {
        if (first_ == CURLE_OK) first_ = c;
    }
    CURL* h_;
    CURLcode first_ = CURLE_OK;
};

long info_long(CURL* h, CURLINFO what) {
    long v = 0;
    curl_easy_getinfo(h, what, &v);
    return v;
}

void global_init_once() {
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) throw std::runtime_error(curl_easy_strerror(rc));
}

constexpr long MAX_REDIRECTS = 10;
constexpr long MAX_CACHED_CONNECTIONS = 64;
constexpr std::size_t MAX_IDLE_HANDLES = 64;

}  // namespace

HttpRouting parse_http_routing(const char* connect_to, const char* ca_file) {
    HttpRouting r;
    if (connect_to) r.connect_to = split_trimmed(connect_to, ",");
    if (ca_file) r.ca_file = ca_file;
    return r;
}

const HttpRouting& process_http_routing() {
    static const HttpRouting routing =
        parse_http_routing(std::getenv("LANXI_CONNECT_TO"), std::getenv("LANXI_CA_FILE"));
    return routing;
}

// ---- one request in flight ----

namespace {

// A caller's requests; `remaining` is guarded by the engine's mutex.
struct Batch {
    std::size_t remaining = 0;
};

struct Transfer {
    const std::string* url = nullptr;
    Batch* batch = nullptr;
    HttpOutcome outcome;
    CurlEasy easy;
    std::size_t max_body = 0;
    bool refuse_error_status = false;
    // The head being read. A 3xx head with a Location is one the client
    // follows; any other non-1xx head is the reply's own (final) head.
    bool in_head = false;
    long head_status = 0;
    bool head_has_location = false;
    std::string head_encoding;
    bool final_head = false;
    BodyDecoder decoder;
    bool too_large = false;
    bool refused = false;
    bool broken = false;
    char error_buffer[CURL_ERROR_SIZE] = {};
};

bool status_ok(long s) { return s >= 200 && s <= 299; }

// A header line "Name: value" of that (lower-case) name; its trimmed value.
bool header_named(std::string_view line, std::string_view name, std::string_view& value) {
    if (line.size() <= name.size() || line[name.size()] != ':' || !same_name(line.substr(0, name.size()), name))
        return false;
    value = trim(line.substr(name.size() + 1));
    return true;
}

// Ends the final head: an error status is answered here, without waiting
// for a body that may never come.
size_t end_of_final_head(Transfer& t, size_t n) {
    t.final_head = true;
    t.outcome.status = t.head_status;
    if (t.refuse_error_status && !status_ok(t.head_status)) {
        t.refused = true;
        return 0;
    }
    if (!t.decoder.start(t.head_encoding)) {
        t.broken = true;
        return 0;
    }
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        t->in_head = true;
        t->head_status = 0;
        t->head_has_location = false;
        t->head_encoding.clear();
        std::size_t sp = line.find(' ');
        if (sp != std::string_view::npos)
            for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && t->head_status < 1000; ++i)
                t->head_status = t->head_status * 10 + (line[i] - '0');
        return n;
    }
    if (!t->in_head) return n;  // trailers
    if (line == "\r\n" || line == "\n") {
        t->in_head = false;
        if (t->head_status < 200) return n;  // an interim head
        if (t->head_status >= 300 && t->head_status <= 399 && t->head_has_location) return n;
        return end_of_final_head(*t, n);
    }
    std::string_view value;
    if (header_named(line, "location", value))
        t->head_has_location = t->head_has_location || !value.empty();
    else if (header_named(line, "content-encoding", value))
        t->head_encoding = value;
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t->final_head) return n;  // the page of a redirect that is followed
    switch (t->decoder.feed(std::string_view(data, n), t->outcome.body, t->max_body)) {
        case BodyDecoder::Feed::ok:
            return n;
        case BodyDecoder::Feed::too_large:
            t->too_large = true;
            return 0;
        case BodyDecoder::Feed::broken:
            t->broken = true;
            return 0;
    }
    return 0;
}

void classify(Transfer& t, CURLcode code) {
    HttpOutcome& o = t.outcome;
    using Stage = HttpOutcome::Stage;
    if (!t.final_head) o.status = 0;
    if (code == CURLE_OK && !t.decoder.complete()) {
        o.stage = Stage::reading_body;
        o.error = "the compressed body ends before its stream does";
        o.body.clear();
        return;
    }
    if (code == CURLE_OK) {
        o.status = info_long(t.easy.get(), CURLINFO_RESPONSE_CODE);
        o.stage = t.refuse_error_status && !status_ok(o.status) ? Stage::status_refused : Stage::complete;
        if (o.stage != Stage::complete) o.body.clear();
        return;
    }
    o.error = t.error_buffer[0] ? std::string(t.error_buffer) : std::string(curl_easy_strerror(code));
    if (t.broken && !t.error_buffer[0]) o.error = "the body's content encoding cannot be decoded";
    o.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    o.body.clear();
    if (t.too_large)
        o.stage = Stage::body_too_large;
    else if (t.refused)
        o.stage = Stage::status_refused;
    else if (t.final_head)
        o.stage = Stage::reading_body;
    else
        o.stage = Stage::before_head;
}

}  // namespace

// ---- the engine: one multi handle, driven by the callers that wait on it ----
//
// A caller that finds the multi handle free drives it (add, perform, poll)
// until its own batch is done, completing other callers' transfers on the
// way; a caller that finds it taken waits. Whoever leaves the handle wakes
// the waiters, and one of them takes over. A lone caller thus reads its
// replies from the sockets itself, with no thread hand-off per batch.

struct HttpClient::Engine {
    HttpClientSettings settings;
    CurlMulti multi;
    CurlShare share;
    CurlSlist connect_to;

    std::mutex m;
    std::condition_variable changed;  // a batch ended, or the multi handle became free
    std::vector<Transfer*> incoming;  // guarded by m
    bool driving = false;             // guarded by m: some caller owns the multi handle
    bool stopping = false;            // guarded by m
    std::size_t callers = 0;          // guarded by m: threads inside get_all

    // Touched only by the caller that drives.
    std::vector<CurlEasy> idle_handles;
    std::vector<Transfer*> active;

    explicit Engine(HttpClientSettings s) : settings(std::move(s)) {
        global_init_once();
        multi.reset(curl_multi_init());
        share.reset(curl_share_init());
        if (!multi || !share) throw std::runtime_error("libcurl could not create its handles");
        // Only the caller that drives uses the share, so it needs no locks.
        for (curl_lock_data data : {CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
            if (CURLSHcode sc = curl_share_setopt(share.get(), CURLSHOPT_SHARE, data); sc != CURLSHE_OK)
                throw std::runtime_error(curl_share_strerror(sc));
        }
        if (CURLMcode mc = curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, MAX_CACHED_CONNECTIONS);
            mc != CURLM_OK)
            throw std::runtime_error(curl_multi_strerror(mc));
        for (const auto& entry : settings.routing.connect_to) {
            curl_slist* grown = curl_slist_append(connect_to.get(), entry.c_str());
            if (!grown) throw std::runtime_error("out of memory");
            (void)connect_to.release();
            connect_to.reset(grown);
        }
    }

    ~Engine() {
        std::unique_lock lock(m);
        stopping = true;
        curl_multi_wakeup(multi.get());
        changed.notify_all();
        // The driver fails what is left; every caller then leaves.
        changed.wait(lock, [&] { return callers == 0; });
        idle_handles.clear();  // before the share they use
    }

    std::vector<HttpOutcome> get_all(std::span<const std::string> urls) {
        Batch batch;
        batch.remaining = urls.size();
        std::vector<Transfer> transfers(urls.size());
        for (std::size_t i = 0; i < urls.size(); ++i) {
            transfers[i].url = &urls[i];
            transfers[i].batch = &batch;
        }
        {
            std::unique_lock lock(m);
            if (stopping) throw std::logic_error("request on a stopped HTTP client");
            ++callers;
            for (auto& t : transfers) incoming.push_back(&t);
            if (driving) curl_multi_wakeup(multi.get());
            while (batch.remaining > 0) {
                if (driving) {
                    changed.wait(lock);
                    continue;
                }
                driving = true;
                lock.unlock();
                drive_until_done(batch);
                lock.lock();
                driving = false;
                changed.notify_all();
            }
            if (--callers == 0 && stopping) changed.notify_all();
        }
        std::vector<HttpOutcome> out;
        out.reserve(transfers.size());
        for (auto& t : transfers) out.push_back(std::move(t.outcome));
        return out;
    }

    void one_done(Transfer* t) {
        std::lock_guard lock(m);
        if (--t->batch->remaining == 0) changed.notify_all();
    }

    // A handle that carries the client's settings, the same for every request
    // (kept between requests rather than reset); start() adds the transfer's own.
    CurlEasy take_handle(CURLcode& code) {
        if (!idle_handles.empty()) {
            CurlEasy h = std::move(idle_handles.back());
            idle_handles.pop_back();
            code = CURLE_OK;
            return h;
        }
        CurlEasy h(curl_easy_init());
        if (!h) return h;
        EasyOptions o(h.get());
        o.set(CURLOPT_NOSIGNAL, 1L);
        o.set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.request_timeout.count()));
        o.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
        o.set(CURLOPT_PROXY, "");
        o.set(CURLOPT_FOLLOWLOCATION, 1L);
        o.set(CURLOPT_MAXREDIRS, MAX_REDIRECTS);
        // Every request and every redirect stays on HTTPS.
        o.set(CURLOPT_PROTOCOLS_STR, "https");
        o.set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
        // Asked for, and decoded by the body callback rather than by libcurl.
        o.set(CURLOPT_ACCEPT_ENCODING, "gzip, br");
        o.set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
        if (!settings.user_agent.empty()) o.set(CURLOPT_USERAGENT, settings.user_agent);
        if (!settings.routing.ca_file.empty()) {
            o.set(CURLOPT_CAINFO, settings.routing.ca_file);
            o.set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
        if (connect_to) o.set(CURLOPT_CONNECT_TO, connect_to.get());
        o.set(CURLOPT_SHARE, share.get());
        o.set(CURLOPT_HEADERFUNCTION, &on_header);
        o.set(CURLOPT_WRITEFUNCTION, &on_body);
        code = o.result();
        return h;
    }

    void start(Transfer* t) {
        CURLcode code = CURLE_FAILED_INIT;
        t->easy = take_handle(code);
        if (!t->easy) {
            t->outcome.error = "libcurl could not create a request";
            one_done(t);
            return;
        }
        t->max_body = settings.max_body;
        t->refuse_error_status = settings.refuse_error_status;
        EasyOptions o(t->easy.get());
        o.set(CURLOPT_URL, *t->url);
        o.set(CURLOPT_PRIVATE, static_cast<void*>(t));
        o.set(CURLOPT_ERRORBUFFER, static_cast<void*>(t->error_buffer));
        o.set(CURLOPT_HEADERDATA, static_cast<void*>(t));
        o.set(CURLOPT_WRITEDATA, static_cast<void*>(t));
        if (code == CURLE_OK) code = o.result();
        if (code != CURLE_OK || curl_multi_add_handle(multi.get(), t->easy.get()) != CURLM_OK) {
            if (code == CURLE_OK) code = CURLE_FAILED_INIT;
            t->outcome.error = curl_easy_strerror(code);
            // A handle whose set-up failed is not kept.
            t->easy.reset();
            one_done(t);
            return;
        }
        active.push_back(t);
    }

    void finish_handle(Transfer* t) {
        if (idle_handles.size() < MAX_IDLE_HANDLES) {
            // An idle handle keeps no pointer into the finished transfer.
            EasyOptions o(t->easy.get());
            o.set(CURLOPT_ERRORBUFFER, static_cast<void*>(nullptr));
            o.set(CURLOPT_PRIVATE, static_cast<void*>(nullptr));
            o.set(CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
            o.set(CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
            if (o.result() == CURLE_OK) idle_handles.push_back(std::move(t->easy));
        }
        t->easy.reset();
    }

    void complete(CURL* easy, CURLcode code) {
        void* p = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &p);
        auto* t = static_cast<Transfer*>(p);
        curl_multi_remove_handle(multi.get(), easy);
        classify(*t, code);
        std::erase(active, t);
        finish_handle(t);
        one_done(t);  // its caller may free *t from here on
    }

    // Runs the multi handle until `mine` is done, or fails everything once
    // the client stops.
    void drive_until_done(const Batch& mine) {
        std::vector<Transfer*> fresh;
        for (;;) {
            {
                std::lock_guard lock(m);
                if (stopping) break;
                if (mine.remaining == 0) return;
                fresh.swap(incoming);
            }
            for (Transfer* t : fresh) start(t);
            fresh.clear();
            int running = 0;
            CURLMcode mc = curl_multi_perform(multi.get(), &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
                if (msg->msg == CURLMSG_DONE) complete(msg->easy_handle, msg->data.result);
            if (mc == CURLM_OK) {
                {
                    std::lock_guard lock(m);
                    if (mine.remaining == 0) return;
                }
                mc = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
            }
            // The multi handle gave up on what it holds: those transfers fail
            // rather than wait on it for ever.
            if (mc != CURLM_OK) fail(take_active(), curl_multi_strerror(mc));
        }
        // Whoever still waits gets a failure rather than a hang.
        std::vector<Transfer*> rest;
        {
            std::lock_guard lock(m);
            rest.swap(incoming);
        }
        std::vector<Transfer*> started = take_active();
        rest.insert(rest.end(), started.begin(), started.end());
        fail(rest, "the HTTP client was shut down");
    }

    // The started transfers, taken off the multi handle.
    std::vector<Transfer*> take_active() {
        std::vector<Transfer*> taken;
        taken.swap(active);
        for (Transfer* t : taken) curl_multi_remove_handle(multi.get(), t->easy.get());
        return taken;
    }

    void fail(const std::vector<Transfer*>& transfers, const std::string& text) {
        for (Transfer* t : transfers) {
            t->outcome = HttpOutcome{};
            t->outcome.error = text;
            t->easy.reset();
            one_done(t);
        }
    }
};

HttpClient::HttpClient(HttpClientSettings settings) : engine_(std::make_unique<Engine>(std::move(settings))) {}

HttpClient::~HttpClient() = default;

const HttpClientSettings& HttpClient::settings() const { return engine_->settings; }

std::vector<HttpOutcome> HttpClient::get_all(std::span<const std::string> urls) {
    if (urls.empty()) return {};
    return engine_->get_all(urls);
}

Result<HttpClient*> ProcessHttpClient::get() {
    std::call_once(once_, [this] {
        try {
            client_ = std::make_unique<HttpClient>(settings_());
        } catch (const std::exception& e) {
            error_ = std::string(failure_text_) + ": " + e.what();
        }
    });
    if (!client_) return Failure{error_};
    return client_.get();
}

HttpOutcome HttpClient::get(const std::string& url) { return std::move(get_all(std::span(&url, 1)).front()); }

}  // namespace lanxi
