#pragma once
// The one JSON helper of the program.
//   Json         objects keep their keys in byte order (replies, assembled payloads)
//   OrderedJson  objects keep insertion order (records written field by field)
#include <nlohmann/json.hpp>

#include <string>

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

}  // namespace lanxi
