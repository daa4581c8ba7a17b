#pragma once
// Unicode text primitives. Every text inside the program is UTF-8.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lanxi {

// Unicode White_Space (U+FEFF is not white space).
bool is_white_space(char32_t c);
// Unicode Alphabetic.
bool is_alphabetic(char32_t c);

// Removes White_Space characters from both ends. Input must be UTF-8; bytes
// that do not form a valid sequence are never treated as white space.
std::string_view trim(std::string_view text);
inline bool is_blank(std::string_view text) { return trim(text).empty(); }
// The pieces of `text` between any of the `separators` bytes, each trimmed;
// blank pieces are dropped.
std::vector<std::string> split_trimmed(std::string_view text, std::string_view separators);

// Strict UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t char_count(std::string_view utf8);
// The first `max_chars` scalar values of valid UTF-8 text.
std::string_view take_chars(std::string_view utf8, std::size_t max_chars);
// True when any character has the Alphabetic property.
bool has_alphabetic(std::string_view utf8);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

// WHATWG Encoding Standard decoders used without their own byte-order-mark
// handling: a leading BOM is decoded like any other character, and every
// malformed sequence becomes U+FFFD.
std::string decode_utf8(std::string_view bytes);
std::string decode_utf16le(std::string_view bytes);
std::string decode_utf16be(std::string_view bytes);
std::string decode_gb18030(std::string_view bytes);

// Bytes of unknown encoding as text: valid UTF-8 unchanged (a leading BOM
// kept), else by its byte-order mark UTF-8, UTF-16LE or UTF-16BE (the mark
// dropped), else GB18030.
std::string decode_detected(std::string_view bytes);

}  // namespace lanxi
