/*
 * Turns replies of suggestion services into word lists. The JSON parsers read a depth-bounded
 * document and pull strings from a fixed place: result[i][0], suggest[i], or element 1 of an
 * opensearch array. The bracket parser splits the second bracketed list by commas, and the HTML
 * parser reads link texts after a marker. Every candidate goes through push_word, which trims it
 * and keeps only non-empty, control-free, short words with at least one alphabetic character.
 */
#include "sources/reply_parsers.hpp"

#include "text/text.hpp"

#include <algorithm>

namespace lanxi {

std::optional<Json> parse_reply_json(std::string_view text) {
    return parse_bounded_json(text, REPLY_MAX_DEPTH, TooDeep::drop);
}

namespace {

// A line break or NUL inside a word would split or cut the one-word-per-line
// output. In UTF-8 these bytes only ever stand for those characters.
bool has_control(std::string_view w) {
    return std::any_of(w.begin(), w.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

}  // namespace

// Length is counted in characters, not bytes, against MAX_WORD_CHARS.
void push_word(WordList& words, std::string_view candidate) {
    std::string_view w = trim(candidate);
    if (w.empty() || has_control(w) || char_count(w) > MAX_WORD_CHARS || !has_alphabetic(w)) return;
    words.add(std::string(w));
}

// Walks depth-first, in each container's own order, without recursion. Each object member is
// pushed twice: the key step, popped first, takes a string or the strings of an array when the key
// is listed, and the walk step then descends into the same value. For {"a":{"b":"x"}} with keys
// {"b"}, key a fails, a's object is walked, and key b adds x.
void collect_by_keys(const Json& value, std::span<const std::string_view> keys, WordList& words) {
    // An explicit stack: either a value to walk, or a member whose key is to be matched.
    struct Step {
        const Json* value;
        const std::string* key;  // set: match this member; null: walk the value
    };
    std::vector<Step> stack{{&value, nullptr}};
    while (!stack.empty()) {
        Step step = stack.back();
        stack.pop_back();
        const Json& v = *step.value;
        if (step.key) {
            if (std::find(keys.begin(), keys.end(), std::string_view(*step.key)) == keys.end()) continue;
            if (v.is_string()) {
                push_word(words, v.get_ref<const std::string&>());
            } else if (v.is_array()) {
                for (const auto& item : v)
                    if (item.is_string()) push_word(words, item.get_ref<const std::string&>());
            }
            continue;
        }
        if (v.is_array()) {
            // Pushed in reverse so the first element is popped first.
            for (auto it = v.rbegin(); it != v.rend(); ++it) stack.push_back({&*it, nullptr});
        } else if (v.is_object()) {
            const auto& members = v.get_ref<const Json::object_t&>();
            for (auto it = members.rbegin(); it != members.rend(); ++it) {
                stack.push_back({&it->second, nullptr});
                stack.push_back({&it->second, &it->first});
            }
        }
    }
}

namespace {

const Json* member(const Json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const std::string* first_text(const Json& item) {
    if (!item.is_array() || item.empty() || !item.front().is_string()) return nullptr;
    return &item.front().get_ref<const std::string&>();
}

}  // namespace

WordList parse_result_lists(std::string_view text) {
    WordList words;
    // For {"result":[["foo",1],["bar"]]} this gives foo and bar; items whose first element is not
    // a string are skipped.
    auto value = parse_reply_json(trim(text));
    if (!value) return words;
    const Json* result = member(*value, "result");
    if (!result || !result->is_array()) return words;
    for (const auto& item : *result)
        if (const std::string* w = first_text(item)) push_word(words, *w);
    return words;
}

WordList parse_suggest_list(std::string_view text) {
    WordList words;
    auto value = parse_reply_json(trim(text));
    if (!value) return words;
    const Json* suggest = member(*value, "suggest");
    if (!suggest || !suggest->is_array()) return words;
    for (const auto& item : *suggest)
        if (item.is_string()) push_word(words, item.get_ref<const std::string&>());
    return words;
}

WordList parse_opensearch(std::string_view text) {
    WordList words;
    // Strips a callback wrapper by taking what lies between the first ( and the last ). For
    // example, cb(["q",["a",["b",0]]]) reads as an array whose element 1 gives a and b. Text with
    // no such pair is parsed whole.
    std::size_t open = text.find('(');
    std::size_t close = text.rfind(')');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close)
        text = text.substr(open + 1, close - open - 1);
    auto value = parse_reply_json(text);
    if (!value || !value->is_array() || value->size() < 2 || !(*value)[1].is_array()) return words;
    for (const auto& item : (*value)[1]) {
        if (const std::string* w = first_text(item))
            push_word(words, *w);
        else if (item.is_string())
            push_word(words, item.get_ref<const std::string&>());
    }
    return words;
}

WordList parse_bracket_list(std::string_view text) {
    WordList words;
    // Skips the ( of a callback wrapper. For cb(["q",["a","b"]]) the second [ opens the list and
    // the next ] ends it, so the span is "a","b". Each comma-separated piece loses surrounding
    // blanks and quotes, giving a and b.
    if (std::size_t p = text.find("(["); p != std::string_view::npos) text = text.substr(p + 1);
    std::size_t first = text.find('[');
    if (first == std::string_view::npos) return words;
    std::size_t second = text.find('[', first + 1);
    if (second == std::string_view::npos) return words;
    std::size_t end = text.find(']', second + 1);
    if (end == std::string_view::npos) return words;
    std::string_view span = text.substr(second + 1, end - second - 1);
    for (;;) {
        std::size_t comma = span.find(',');
        std::string_view piece = trim(span.substr(0, comma));
        while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
        push_word(words, trim(piece));
        if (comma == std::string_view::npos) break;
        span.remove_prefix(comma + 1);
    }
    return words;
}

namespace {

// Link text without tags, "&nbsp;" as a blank, then every white space removed.
std::string clean_link_text(std::string_view raw) {
    // Everything from a < to the next > is dropped, whether or not it is a real tag.
    std::string untagged;
    bool in_tag = false;
    for (char c : raw) {
        if (c == '<')
            in_tag = true;
        else if (c == '>')
            in_tag = false;
        else if (!in_tag)
            untagged += c;
    }
    std::string spaced;
    constexpr std::string_view nbsp = "&nbsp;";
    for (std::size_t i = 0; i < untagged.size();) {
        if (std::string_view(untagged).substr(i, nbsp.size()) == nbsp) {
            spaced += ' ';
            i += nbsp.size();
        } else {
            spaced += untagged[i++];
        }
    }
    // Byte cuts above fall on ASCII only, so the text is still valid UTF-8.
    std::string out;
    // Each UTF-8 character is kept only when trim leaves it unchanged, so white space of any width
    // is dropped. For example, <b>a</b>&nbsp;b becomes a b after the first two passes and ab here.
    std::string_view rest = spaced;
    while (!rest.empty()) {
        std::string_view head = take_chars(rest, 1);
        if (head.empty()) {  // not valid UTF-8: keep the byte as it is
            out += rest.front();
            rest.remove_prefix(1);
            continue;
        }
        if (trim(head).size() == head.size()) out += head;
        rest.remove_prefix(head.size());
    }
    return out;
}

}  // namespace

WordList parse_related_html(std::string_view page) {
    WordList words;
    std::size_t start = page.find("相关搜索");
    if (start == std::string_view::npos) return words;
    // The search stops RELATED_WINDOW_BYTES after the marker, moved forward past continuation
    // bytes so the window never ends inside a character.
    std::size_t end = std::min(page.size(), start + RELATED_WINDOW_BYTES);
    while (end < page.size() && (static_cast<unsigned char>(page[end]) & 0xC0) == 0x80) ++end;
    std::string_view window = page.substr(0, end);
    std::size_t cursor = start;
    while (cursor < end) {
        // Each link's text is what lies between the > ending its opening tag and the next </a>; a
        // link not closed inside the window ends the scan.
        std::size_t a = window.find("<a", cursor);
        if (a == std::string_view::npos) break;
        std::size_t gt = window.find('>', a + 2);
        if (gt == std::string_view::npos) break;
        std::size_t close = window.find("</a>", gt + 1);
        if (close == std::string_view::npos) break;
        push_word(words, clean_link_text(window.substr(gt + 1, close - gt - 1)));
        cursor = close + 4;
    }
    return words;
}

}  // namespace lanxi
