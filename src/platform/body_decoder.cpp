/*
 * Decodes a reply body by hand while it arrives, so that a compressed stream that stops before its
 * end can be told apart from a whole one. start reads the Content-Encoding header and picks one
 * kind, dropping any decoder left from an earlier reply so that one BodyDecoder can serve reply
 * after reply. feed then passes each piece through zlib or Brotli in 16 KiB steps and appends the
 * output under the caller's limit. complete tells whether the end was seen, and start must come
 * before any feed.
 */
#include "platform/body_decoder.hpp"

#include "platform/handle.hpp"
#include "text/text.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace lanxi {

namespace {

constexpr std::size_t CHUNK = 16 * 1024;

BodyDecoder::Feed append(std::string& out, std::string_view piece, std::size_t limit) {
    // A limit of 0 means no bound. The check comes before the append, so out never grows past the
    // limit: with limit 100, out at 90 and a 20-byte piece, the result is too_large and nothing of
    // the piece is added.
    if (limit && out.size() + piece.size() > limit) return BodyDecoder::Feed::too_large;
    out.append(piece);
    return BodyDecoder::Feed::ok;
}

}  // namespace

// The two-range std::equal also compares lengths, so "gzipx" never matches "gzip". Only text is
// lowered, so lower_name must already be lower case.
bool same_name(std::string_view text, std::string_view lower_name) {
    return std::equal(text.begin(), text.end(), lower_name.begin(), lower_name.end(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

// An inflate stream, ended with its holder. zlib keeps a pointer to the
// stream, so it lives on the heap and never moves.
struct BodyDecoder::Inflater {
    z_stream z{};
    bool ready = false;
    explicit Inflater(int window_bits) { ready = inflateInit2(&z, window_bits) == Z_OK; }
    ~Inflater() {
        if (ready) inflateEnd(&z);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

struct BodyDecoder::BrotliStream {
    Handle<BrotliDecoderState, BrotliDecoderDestroyInstance> state{
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)};
};

BodyDecoder::BodyDecoder() = default;
BodyDecoder::~BodyDecoder() = default;

bool BodyDecoder::start(std::string_view content_encoding) {
    kind_ = Kind::identity;
    zlib_.reset();
    brotli_.reset();
    received_ = ended_ = false;
    int named = 0;
    std::size_t pos = 0;
    // The test is <= so that the token after the last comma is read too. "gzip, identity" gives
    // gzip. An empty header yields one empty token and stays identity.
    while (pos <= content_encoding.size()) {
        std::size_t comma = std::min(content_encoding.find(',', pos), content_encoding.size());
        std::string_view token = trim(content_encoding.substr(pos, comma - pos));
        pos = comma + 1;
        if (token.empty() || same_name(token, "identity")) continue;
        // Two real encodings, such as "gzip, br", are refused rather than undone in turn.
        if (++named > 1) return false;
        if (same_name(token, "gzip") || same_name(token, "x-gzip"))
            kind_ = Kind::gzip;
        else if (same_name(token, "deflate"))
            kind_ = Kind::deflate;
        else if (same_name(token, "br"))
            kind_ = Kind::br;
        else
            return false;
    }
    return true;
}

BodyDecoder::Feed BodyDecoder::feed(std::string_view in, std::string& out, std::size_t limit) {
    if (kind_ == Kind::identity) return append(out, in, limit);
    // An empty piece leaves received_ unset, so a body with no bytes counts as complete.
    if (ended_ || in.empty()) return Feed::ok;  // bytes after the stream's end are ignored
    received_ = true;
    return kind_ == Kind::br ? feed_brotli(in, out, limit) : feed_zlib(in, out, limit);
}

bool BodyDecoder::complete() const { return kind_ == Kind::identity || !received_ || ended_; }

BodyDecoder::Feed BodyDecoder::feed_zlib(std::string_view in, std::string& out, std::size_t limit) {
    // gzip: a gzip or zlib header (32 = detect); deflate: a zlib header.
    if (!zlib_) zlib_ = std::make_unique<Inflater>(kind_ == Kind::gzip ? 15 + 32 : 15);
    // A failed init keeps zlib_ in place, so every later feed of this reply answers broken.
    if (!zlib_->ready) return Feed::broken;
    z_stream& z = zlib_->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buf[CHUNK];
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        int rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Feed::broken;
        std::size_t produced = sizeof buf - z.avail_out;
        if (append(out, std::string_view(buf, produced), limit) != Feed::ok) return Feed::too_large;
        if (rc == Z_STREAM_END) {
            ended_ = true;
            return Feed::ok;
        }
        // A full buffer may leave output pending, so the loop runs again with a fresh one.
        if (z.avail_out != 0) return Feed::ok;  // all input taken: wants more
    }
}

BodyDecoder::Feed BodyDecoder::feed_brotli(std::string_view in, std::string& out, std::size_t limit) {
    if (!brotli_) {
        brotli_ = std::make_unique<BrotliStream>();
        // The failed stream is dropped, so the next feed tries to create it again.
        if (!brotli_->state) {
            brotli_.reset();
            return Feed::broken;
        }
    }
    std::size_t avail_in = in.size();
    const auto* next_in = reinterpret_cast<const uint8_t*>(in.data());
    uint8_t buf[CHUNK];
    for (;;) {
        std::size_t avail_out = sizeof buf;
        uint8_t* next_out = buf;
        BrotliDecoderResult r =
            BrotliDecoderDecompressStream(brotli_->state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        if (r == BROTLI_DECODER_RESULT_ERROR) return Feed::broken;
        std::string_view produced(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
        if (append(out, produced, limit) != Feed::ok) return Feed::too_large;
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            ended_ = true;
            return Feed::ok;
        }
        // NEEDS_MORE_OUTPUT falls through and loops with a fresh buffer.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return Feed::ok;
    }
}

}  // namespace lanxi
