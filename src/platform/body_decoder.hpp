#pragma once
// Reply bodies: our own decoding of the Content-Encoding, so that a
// compressed stream cut off before its end is seen.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace lanxi {

// ASCII case-insensitive equality with a lower-case name (header names, encodings).
bool same_name(std::string_view text, std::string_view lower_name);

// Undoes the reply's Content-Encoding while the body arrives. libcurl's own
// decoding takes a compressed stream that stops short for a whole body when
// the length header agrees with the cut; here the stream must reach its end.
class BodyDecoder {
public:
    enum class Feed { ok, broken, too_large };

    BodyDecoder();
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // False for an encoding (or a chain of them) that is not decoded here.
    bool start(std::string_view content_encoding);

    // Appends what `in` decodes to; `limit` (0: none) bounds `out`, so a
    // small compressed body cannot grow past it.
    Feed feed(std::string_view in, std::string& out, std::size_t limit);

    // The stream reached its end (a body with no byte at all holds none).
    bool complete() const;

private:
    enum class Kind { identity, gzip, deflate, br };
    struct Inflater;
    struct BrotliStream;

    Feed feed_zlib(std::string_view in, std::string& out, std::size_t limit);
    Feed feed_brotli(std::string_view in, std::string& out, std::size_t limit);

    Kind kind_ = Kind::identity;
    std::unique_ptr<Inflater> zlib_;
    std::unique_ptr<BrotliStream> brotli_;
    bool received_ = false;
    bool ended_ = false;
};

}  // namespace lanxi
