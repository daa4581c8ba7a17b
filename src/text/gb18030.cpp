// GB18030 decoder of the WHATWG Encoding Standard, tables from its 2024 index.
// ICU's gb18030 is deliberately not used: it maps byte 0x80, A3 A0 and the
// GB18030-2022 changes differently and changes between ICU versions.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "text/text.hpp"

namespace lanxi {

namespace {

struct Gb18030Range {
    std::uint32_t pointer;
    std::uint32_t code_point;
};

#include "text/gb18030_index.inc"

constexpr char32_t REPLACEMENT = 0xFFFD;

// Code point of a four-byte pointer, 0 when the pointer maps to nothing.
char32_t ranges_code_point(std::uint32_t pointer) {
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
    if (pointer == 7457) return 0xE7C7;
    const auto* next = std::upper_bound(std::begin(GB18030_RANGES), std::end(GB18030_RANGES), pointer,
                                        [](std::uint32_t p, const Gb18030Range& r) { return p < r.pointer; });
    const Gb18030Range& range = *(next - 1);  // the first range starts at pointer 0
    return range.code_point + (pointer - range.pointer);
}

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

}  // namespace

std::string decode_gb18030(std::string_view bytes) {
    // The decoder's "restore to the stream" steps always give back the most
    // recently read bytes, so here they become a shorter step forward.
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char b0 = s[i];
        if (b0 < 0x80) {
            std::size_t run = i + 1;
            while (run < n && s[run] < 0x80) ++run;
            out.append(bytes.data() + i, run - i);
            i = run;
            continue;
        }
        if (b0 == 0x80) {
            append_utf8(out, 0x20AC);
            ++i;
            continue;
        }
        if (b0 == 0xFF) {
            append_utf8(out, REPLACEMENT);
            ++i;
            continue;
        }
        // A lead byte 0x81..0xFE; the end of the input inside a sequence
        // gives one U+FFFD however many bytes are pending.
        if (i + 1 >= n) {
            append_utf8(out, REPLACEMENT);
            break;
        }
        unsigned char b1 = s[i + 1];
        if (in(b1, 0x30, 0x39)) {
            if (i + 2 >= n) {
                append_utf8(out, REPLACEMENT);
                break;
            }
            unsigned char b2 = s[i + 2];
            if (!in(b2, 0x81, 0xFE)) {
                append_utf8(out, REPLACEMENT);  // b1 and b2 are read again
                i += 1;
                continue;
            }
            if (i + 3 >= n) {
                append_utf8(out, REPLACEMENT);
                break;
            }
            unsigned char b3 = s[i + 3];
            if (!in(b3, 0x30, 0x39)) {
                append_utf8(out, REPLACEMENT);  // b1, b2 and b3 are read again
                i += 1;
                continue;
            }
            std::uint32_t pointer = (b0 - 0x81u) * 12600u + (b1 - 0x30u) * 1260u + (b2 - 0x81u) * 10u + (b3 - 0x30u);
            char32_t c = ranges_code_point(pointer);
            append_utf8(out, c != 0 ? c : REPLACEMENT);
            i += 4;
            continue;
        }
        if (in(b1, 0x40, 0x7E) || in(b1, 0x80, 0xFE)) {
            unsigned offset = b1 < 0x7F ? 0x40 : 0x41;
            append_utf8(out, GB18030_INDEX[(b0 - 0x81u) * 190u + (b1 - offset)]);
            i += 2;
            continue;
        }
        // An ASCII byte after the lead is read again; 0x7F is ASCII too.
        append_utf8(out, REPLACEMENT);
        i += b1 < 0x80 ? 1 : 2;
    }
    return out;
}

}  // namespace lanxi
