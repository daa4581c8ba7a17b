#pragma once
// Turning suggestion replies into word lists. Every reply is outside input:
// nothing here fails, a reply of the wrong shape gives fewer words.
#include "text/json.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lanxi {

using WordList = std::vector<std::string>;

inline constexpr std::size_t MAX_WORD_CHARS = 60;
inline constexpr std::size_t RELATED_WINDOW_BYTES = 4000;
// Arrays and objects nested deeper than this are dropped while parsing, so a
// hostile reply cannot exhaust memory or the stack; real replies nest < 10.
inline constexpr int MAX_JSON_DEPTH = 512;

// Exactly one JSON value (white space around it allowed, a byte-order mark
// not); none on any syntax error.
std::optional<Json> parse_reply_json(std::string_view text);

// Trims the candidate and appends it when it is 1..60 characters long, holds
// a letter and is not in the list yet.
void push_word(WordList& words, std::string_view candidate);

// Depth-first walk: members in key order, each matching member's text (or the
// texts of its array) taken before its value is walked.
void collect_by_keys(const Json& value, std::span<const std::string_view> keys, WordList& words);

WordList parse_result_lists(std::string_view text);  // {"result": [["w", ...], ...]}
WordList parse_suggest_list(std::string_view text);  // {"suggest": ["w", ...]}
WordList parse_opensearch(std::string_view text);    // cb(["kw", ["w", ...]])
WordList parse_bracket_list(std::string_view text);  // cb(["kw", ["w", ...], ...])
WordList parse_related_html(std::string_view text);  // the links after "相关搜索"

}  // namespace lanxi
