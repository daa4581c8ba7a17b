#include "text/json.hpp"

#include <vector>

namespace lanxi {

namespace {

// Builds the value from the parser's events, never more than `max_depth`
// levels of it. Memory stays bounded by the kept value.
class BoundedDom {
public:
    BoundedDom(std::size_t max_depth, TooDeep too_deep, const JsonKeyCheck& check_key)
        : max_depth_(max_depth), too_deep_(too_deep), check_key_(check_key) {}

    Json root;

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v); }
    bool string(Json::string_t& v) { return put(std::move(v)); }
    bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& k) {
        if (dropped_ > 0) return true;
        if (check_key_ && !check_key_(open_.size(), k)) return false;
        member_ = &(*open_.back())[std::move(k)];
        // A name given twice holds its last value, null when that is dropped.
        *member_ = nullptr;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Where the next value goes: the root, the end of the open array, or the member just named.
    Json* place(Json&& v) {
        if (open_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json& top = *open_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        *member_ = std::move(v);
        return member_;
    }
    template <class V>
    bool put(V&& v) {
        if (dropped_ == 0) place(Json(std::forward<V>(v)));
        return true;
    }
    bool open(Json&& empty) {
        if (dropped_ > 0 || open_.size() >= max_depth_) {
            // Refusing ends the parse here: nothing further is read.
            if (too_deep_ == TooDeep::refuse) return false;
            ++dropped_;
            return true;
        }
        // Pointers to open containers stay valid: only the innermost one grows.
        open_.push_back(place(std::move(empty)));
        return true;
    }
    bool close() {
        if (dropped_ > 0)
            --dropped_;
        else
            open_.pop_back();
        return true;
    }

    const std::size_t max_depth_;
    const TooDeep too_deep_;
    const JsonKeyCheck& check_key_;
    std::vector<Json*> open_;
    Json* member_ = nullptr;
    std::size_t dropped_ = 0;
};

}  // namespace

std::optional<Json> parse_bounded_json(std::string_view text, std::size_t max_depth, TooDeep too_deep,
                                       const JsonKeyCheck& check_key) {
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    BoundedDom dom(max_depth, too_deep, check_key);
    if (!Json::sax_parse(text.begin(), text.end(), &dom)) return std::nullopt;
    return std::move(dom.root);
}

}  // namespace lanxi
