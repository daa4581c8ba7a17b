#include "mining/mine_config.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace lanxi {

namespace {

constexpr std::array<std::string_view, MINE_CONFIG_FIELD_COUNT> FIELD_NAMES = {
    "keywords", "sources",          "delay_ms", "max_count", "concurrency", "require_contains",
    "banned",   "min_len",          "max_len",  "save_dir",  "write_file",
};

enum class FieldKind { list, unsigned_number, boolean, text };

constexpr std::array<FieldKind, MINE_CONFIG_FIELD_COUNT> FIELD_KINDS = {
    FieldKind::list,    FieldKind::list,           FieldKind::unsigned_number, FieldKind::unsigned_number,
    FieldKind::unsigned_number, FieldKind::boolean, FieldKind::list,           FieldKind::unsigned_number,
    FieldKind::unsigned_number, FieldKind::text,    FieldKind::boolean,
};

const char* expected_text(FieldKind kind) {
    switch (kind) {
        case FieldKind::list: return "a sequence";
        case FieldKind::unsigned_number: return "u64";
        case FieldKind::boolean: return "a boolean";
        case FieldKind::text: return "a string";
    }
    return "";
}

// How a reader failure names the value it met.
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_unsigned:
        case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::string: return "string " + to_compact(v);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "bytes";
    }
}

std::string type_mismatch(const Json& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string too_long_array_text() {
    return "invalid length: more than " + std::to_string(MINE_CONFIG_FIELD_COUNT) + " elements, expected " +
           std::string(MINE_CONFIG_EXPECTING);
}

std::string duplicate_field_text(std::size_t index) {
    return "duplicate field `" + std::string(FIELD_NAMES[index]) + "`";
}

std::optional<std::string> check_list_element(const Json& v) {
    if (v.is_string()) return std::nullopt;
    return type_mismatch(v, "a string");
}

std::vector<std::string>& list_field(MineConfig& c, std::size_t index) {
    switch (index) {
        case 0: return c.keywords;
        case 1: return c.sources;
        default: return c.banned;
    }
}

std::uint64_t& unsigned_field(MineConfig& c, std::size_t index) {
    switch (index) {
        case 2: return c.delay_ms;
        case 3: return c.max_count;
        case 4: return c.concurrency;
        case 7: return c.min_len;
        default: return c.max_len;
    }
}

bool& bool_field(MineConfig& c, std::size_t index) { return index == 5 ? c.require_contains : c.write_file; }

// Stores the value of field `index`, or describes why its JSON type does not fit.
std::optional<std::string> assign_field(MineConfig& c, std::size_t index, const Json& v) {
    const FieldKind kind = FIELD_KINDS[index];
    switch (kind) {
        case FieldKind::list: {
            if (!v.is_array()) return type_mismatch(v, expected_text(kind));
            std::vector<std::string> items;
            items.reserve(v.size());
            for (const Json& e : v) {
                if (auto err = check_list_element(e)) return err;
                items.push_back(e.get<std::string>());
            }
            list_field(c, index) = std::move(items);
            return std::nullopt;
        }
        case FieldKind::unsigned_number:
            // "-0" parses as a signed integer, 3e2 and 2^64 as floats: none is unsigned.
            if (!v.is_number_unsigned()) return type_mismatch(v, expected_text(kind));
            unsigned_field(c, index) = v.get<std::uint64_t>();
            return std::nullopt;
        case FieldKind::boolean:
            if (!v.is_boolean()) return type_mismatch(v, expected_text(kind));
            bool_field(c, index) = v.get<bool>();
            return std::nullopt;
        case FieldKind::text:
            if (!v.is_string()) return type_mismatch(v, expected_text(kind));
            c.save_dir = v.get<std::string>();
            return std::nullopt;
    }
    return std::nullopt;
}

std::string nul_byte_text(std::string_view text, std::size_t at) {
    const std::string_view before = text.substr(0, at);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last_break = before.rfind('\n');
    const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
    return "unexpected NUL byte at line " + std::to_string(line) + " column " + std::to_string(at - line_start + 1);
}

Failure failure(std::string text) { return Failure{std::move(text)}; }

// Reads the record straight from the parser's events, so a field named twice
// is seen and the first mismatch in text order is the one reported. Values of
// unknown members are skipped without being built.
class ConfigSax {
public:
    MineConfig config;
    std::string error;

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool b) { return scalar(Json(b)); }
    bool number_integer(Json::number_integer_t n) { return scalar(Json(n)); }
    bool number_unsigned(Json::number_unsigned_t n) { return scalar(Json(n)); }
    bool number_float(Json::number_float_t n, const std::string&) { return scalar(Json(n)); }
    bool string(std::string& s) { return scalar(Json(std::move(s))); }
    bool binary(Json::binary_t&) { return fail("unexpected binary value"); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        if (depth_ != 1 || !top_is_object_) return true;  // inside a skipped member
        current_ = mine_config_field_index(name);
        if (current_) {
            if (assigned_[*current_]) return fail(duplicate_field_text(*current_));
            assigned_[*current_] = true;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        return fail(ex.what());
    }

private:
    bool fail(std::string text) {
        if (error.empty()) error = std::move(text);
        return false;
    }

    // The field that a value starting at depth 1 belongs to, or none to skip it.
    std::optional<std::size_t> field_at_depth_one() {
        if (top_is_object_) return current_;
        if (next_element_ == MINE_CONFIG_FIELD_COUNT) {
            fail(too_long_array_text());
            return std::nullopt;
        }
        return next_element_++;
    }

    bool scalar(Json v) {
        if (depth_ == 0) return fail(type_mismatch(v, MINE_CONFIG_EXPECTING));
        if (depth_ == 1) {
            auto field = field_at_depth_one();
            if (!error.empty()) return false;
            if (!field) return true;
            if (auto err = assign_field(config, *field, v)) return fail(*err);
            return true;
        }
        if (depth_ == 2 && list_) {
            if (auto err = check_list_element(v)) return fail(*err);
            list_->push_back(v.get<std::string>());
        }
        return true;
    }

    bool open(Json placeholder) {
        if (depth_ == 0) {
            top_is_object_ = placeholder.is_object();
        } else if (depth_ == 1) {
            auto field = field_at_depth_one();
            if (!error.empty()) return false;
            if (field) {
                if (FIELD_KINDS[*field] != FieldKind::list || !placeholder.is_array())
                    return fail(type_mismatch(placeholder, expected_text(FIELD_KINDS[*field])));
                list_field_ = *field;
                list_.emplace();
            }
        } else if (depth_ == 2 && list_) {
            return fail(*check_list_element(placeholder));
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 1 && list_) {
            list_field(config, list_field_) = std::move(*list_);
            list_.reset();
        }
        return true;
    }

    int depth_ = 0;
    bool top_is_object_ = false;
    std::optional<std::size_t> current_;
    std::size_t next_element_ = 0;
    std::array<bool, MINE_CONFIG_FIELD_COUNT> assigned_{};
    std::optional<std::vector<std::string>> list_;
    std::size_t list_field_ = 0;
};


}  // namespace

std::optional<std::size_t> mine_config_field_index(std::string_view name) {
    for (std::size_t i = 0; i < FIELD_NAMES.size(); ++i)
        if (FIELD_NAMES[i] == name) return i;
    return std::nullopt;
}

Result<MineConfig> read_mine_config(const Json& value) {
    MineConfig c;
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            auto index = mine_config_field_index(name);
            if (!index) continue;
            if (auto err = assign_field(c, *index, member)) return failure(std::move(*err));
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i == MINE_CONFIG_FIELD_COUNT) return failure(too_long_array_text());
            if (auto err = assign_field(c, i, value[i])) return failure(std::move(*err));
        }
    } else {
        return failure(type_mismatch(value, MINE_CONFIG_EXPECTING));
    }
    return c;
}

Result<MineConfig> read_mine_config_text(std::string_view text) {
    // The parser would skip a byte-order mark silently; here it is no JSON.
    if (text.starts_with("\xEF\xBB\xBF")) return failure("expected value at line 1 column 1");
    // The parser takes a NUL byte for the end of input and would not look at
    // what follows; a raw NUL is no JSON anywhere in the text.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) return failure(nul_byte_text(text, nul));
    ConfigSax sax;
    const bool ok = Json::sax_parse(text.begin(), text.end(), &sax);
    if (!ok) return failure(sax.error.empty() ? "invalid JSON" : sax.error);
    return std::move(sax.config);
}

std::string mine_config_file_text(const MineConfig& c) {
    OrderedJson j = OrderedJson::object();
    j["keywords"] = c.keywords;
    j["sources"] = c.sources;
    j["delay_ms"] = c.delay_ms;
    j["max_count"] = c.max_count;
    j["concurrency"] = c.concurrency;
    j["require_contains"] = c.require_contains;
    j["banned"] = c.banned;
    j["min_len"] = c.min_len;
    j["max_len"] = c.max_len;
    j["save_dir"] = c.save_dir;
    j["write_file"] = c.write_file;
    return to_pretty(j);
}

void write_mine_config(const MineConfig& config) { write_mine_config(config, mine_config_path()); }

void write_mine_config(const MineConfig& config, const std::filesystem::path& path) {
    const std::string text = mine_config_file_text(config);
    // Replaced in one step: a killed save leaves the previous file whole.
    (void)write_file_atomically(path, text);  // nothing is reported, a failure included
}

Result<MineConfig> load_mine_config_file() { return load_mine_config_file(mine_config_path()); }

Result<MineConfig> load_mine_config_file(const std::filesystem::path& path) {
    auto read = read_whole_file(path);
    if (!read) return failure("cannot read " + path_to_display(path) + ": " + read.error());
    const std::string& text = *read;
    if (!is_valid_utf8(text)) return failure("stream did not contain valid UTF-8");
    return read_mine_config_text(text);
}

}  // namespace lanxi
