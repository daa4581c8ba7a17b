#pragma once
// Turning suggestion replies into word lists. Every reply is outside input:
// nothing here fails, a reply of the wrong shape gives fewer words.
#include "text/json.hpp"

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lanxi {

// The words of one reply in the order they were accepted, with an index
// beside them so that the repeat test stays constant-time however long the
// reply.
class WordList {
public:
    using value_type = std::string;
    using const_iterator = std::vector<std::string>::const_iterator;
    using iterator = const_iterator;

    WordList() = default;
    WordList(std::initializer_list<std::string> words) {
        for (const auto& w : words) add(w);
    }

    // Appends `word` unless an equal text (byte for byte) is held; false then.
    bool add(std::string word) {
        if (!index_.insert(word).second) return false;
        words_.push_back(std::move(word));
        return true;
    }

    const_iterator begin() const { return words_.begin(); }
    const_iterator end() const { return words_.end(); }
    std::size_t size() const { return words_.size(); }
    bool empty() const { return words_.empty(); }
    std::vector<std::string> release() && {
        index_.clear();
        return std::move(words_);
    }

    friend bool operator==(const WordList& a, const WordList& b) { return a.words_ == b.words_; }

private:
    std::vector<std::string> words_;
    std::unordered_set<std::string> index_;
};

inline constexpr std::size_t MAX_WORD_CHARS = 60;
inline constexpr std::size_t RELATED_WINDOW_BYTES = 4000;

// Exactly one JSON value (white space around it allowed, a byte-order mark
// not); none on any syntax error. Levels past REPLY_MAX_DEPTH are dropped.
std::optional<Json> parse_reply_json(std::string_view text);

// Trims the candidate and appends it when it is 1..60 characters long, holds
// a letter and no control character (U+0000-U+001F, U+007F), and is not in
// the list yet.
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
