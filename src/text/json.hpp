#pragma once
// The one JSON helper of the program.
//   Json         objects keep their keys in byte order (replies, assembled payloads)
//   OrderedJson  objects keep insertion order (records written field by field)
#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lanxi {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text; invalid UTF-8 inside strings becomes U+FFFD instead of throwing.
template <class J>
std::string to_compact(const J& value) {
    return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

// Pretty text with a two-space indent, no final line feed.
template <class J>
std::string to_pretty(const J& value) {
    return value.dump(2, ' ', false, J::error_handler_t::replace);
}

// ---- JSON from outside: how deep a tree may get ----
// The parser keeps its own nesting on the heap, so reading is safe at any
// depth; copying, comparing and writing a tree recurse, so no reader of
// outside JSON builds a tree deeper than its bound. Depth counts arrays and
// objects, the outermost one being level 1.
//
//   reader           bound                    past it
//   page message     PAGE_MESSAGE_MAX_DEPTH   refused, answered as an unreadable message
//   source reply     REPLY_MAX_DEPTH          deeper levels read and dropped (no words there)
//   挂机模式.json     IDLE_CONFIG_MAX_DEPTH    refused: the defaults
//   采集配置.json     none needed              read from the parser's events, no tree built
//                                             (its `cfg` form comes from a page message)
inline constexpr std::size_t PAGE_MESSAGE_MAX_DEPTH = 64;  // the deepest command argument nests 3
inline constexpr std::size_t REPLY_MAX_DEPTH = 512;        // real replies nest fewer than 10
inline constexpr std::size_t IDLE_CONFIG_MAX_DEPTH = 64;   // the setting nests 1

enum class TooDeep { refuse, drop };

// Called with each member name of a kept object and that object's depth;
// false refuses the whole text.
using JsonKeyCheck = std::function<bool(std::size_t depth, const std::string& key)>;

// Exactly one JSON value, white space around it allowed; none on a syntax
// error, a byte-order mark at the start or a NUL byte anywhere (the parser
// would skip the one and stop at the other). Arrays and objects deeper than
// `max_depth` are never built: they refuse the text, or are read and dropped
// (a member whose value is dropped stays, holding null), as `too_deep` says.
std::optional<Json> parse_bounded_json(std::string_view text, std::size_t max_depth, TooDeep too_deep,
                                       const JsonKeyCheck& check_key = nullptr);

}  // namespace lanxi
