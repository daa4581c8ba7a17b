/*
 * Reads and writes MineConfig as JSON through one field table, FIELDS, which pairs each member
 * name with a member pointer of one of four kinds. read_mine_config walks an already parsed value,
 * by name for an object or by position for an array, with assign_field checking and storing each
 * value. read_mine_config_text instead drives ConfigSax from the parser's events, which also
 * catches a repeated field and keeps the first failure in text order. mine_config_file_text builds
 * the file form from the same table, write_mine_config saves it, and load_mine_config_file reads
 * it back through the text reader.
 */
#include "mining/mine_config.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <variant>

namespace lanxi {

namespace {

using ListMember = std::vector<std::string> MineConfig::*;
using NumberMember = std::uint64_t MineConfig::*;
using FlagMember = bool MineConfig::*;
using TextMember = std::string MineConfig::*;

// The variant's alternative decides both which JSON type the field accepts and how a mismatch
// names what was expected.
struct Field {
    std::string_view name;
    std::variant<ListMember, NumberMember, FlagMember, TextMember> member;
};

// Every member of MineConfig once, in declaration order: the array form, the
// file form and the readers' texts all follow this table.
constexpr Field FIELDS[] = {
    {"keywords", &MineConfig::keywords},
    {"sources", &MineConfig::sources},
    {"delay_ms", &MineConfig::delay_ms},
    {"max_count", &MineConfig::max_count},
    {"concurrency", &MineConfig::concurrency},
    {"require_contains", &MineConfig::require_contains},
    {"banned", &MineConfig::banned},
    {"min_len", &MineConfig::min_len},
    {"max_len", &MineConfig::max_len},
    {"save_dir", &MineConfig::save_dir},
    {"write_file", &MineConfig::write_file},
};
// MINE_CONFIG_FIELD_COUNT sizes ConfigSax's assigned_ array and bounds the array form, so a row
// added or removed without changing it fails to compile.
static_assert(std::size(FIELDS) == MINE_CONFIG_FIELD_COUNT);

// Merges several lambdas into one visitor for std::visit; the deduction guide below lets
// Overloaded{...} be written without template arguments.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

bool is_list(const Field& field) { return std::holds_alternative<ListMember>(field.member); }

const char* expected_text(const Field& field) {
    return std::visit(Overloaded{[](ListMember) { return "a sequence"; }, [](NumberMember) { return "u64"; },
                                 [](FlagMember) { return "a boolean"; }, [](TextMember) { return "a string"; }},
                      field.member);
}

// FIELDS[index] must be a list member, or std::get throws std::bad_variant_access; ConfigSax calls
// this only for an index it checked with is_list.
std::vector<std::string>& list_field(MineConfig& c, std::size_t index) {
    return c.*std::get<ListMember>(FIELDS[index].member);
}

// How a reader failure names the value it met.
std::string describe(const Json& v) {
    // Examples: true gives boolean `true`, -5 gives integer `-5`, 1.5 gives floating point `1.5`;
    // containers are named by kind without their contents, and binary or any other type falls to
    // "bytes".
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

// For delay_ms given true this gives "invalid type: boolean `true`, expected u64".
std::string type_mismatch(const Json& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// With 11 fields: "invalid length: more than 11 elements, expected struct MineConfig".
std::string too_long_array_text() {
    return "invalid length: more than " + std::to_string(MINE_CONFIG_FIELD_COUNT) + " elements, expected " +
           std::string(MINE_CONFIG_EXPECTING);
}

std::string duplicate_field_text(std::size_t index) {
    return "duplicate field `" + std::string(FIELDS[index].name) + "`";
}

std::optional<std::string> check_list_element(const Json& v) {
    if (v.is_string()) return std::nullopt;
    return type_mismatch(v, "a string");
}

// Stores the value of field `index`, or describes why its JSON type does not fit.
std::optional<std::string> assign_field(MineConfig& c, std::size_t index, const Json& v) {
    const Field& field = FIELDS[index];
    return std::visit(
        Overloaded{
            [&](ListMember m) -> std::optional<std::string> {
                // The list is built aside and stored only once every element is a string, so a bad
                // element leaves the member as it was.
                if (!v.is_array()) return type_mismatch(v, expected_text(field));
                std::vector<std::string> items;
                items.reserve(v.size());
                for (const Json& e : v) {
                    if (auto err = check_list_element(e)) return err;
                    items.push_back(e.get<std::string>());
                }
                c.*m = std::move(items);
                return std::nullopt;
            },
            [&](NumberMember m) -> std::optional<std::string> {
                // "-0" parses as a signed integer, 3e2 and 2^64 as floats: none is unsigned.
                if (!v.is_number_unsigned()) return type_mismatch(v, expected_text(field));
                // Only values the parser stored as unsigned reach here, so the whole 64-bit
                // unsigned range is kept exactly.
                c.*m = v.get<std::uint64_t>();
                return std::nullopt;
            },
            [&](FlagMember m) -> std::optional<std::string> {
                if (!v.is_boolean()) return type_mismatch(v, expected_text(field));
                c.*m = v.get<bool>();
                return std::nullopt;
            },
            [&](TextMember m) -> std::optional<std::string> {
                if (!v.is_string()) return type_mismatch(v, expected_text(field));
                c.*m = v.get<std::string>();
                return std::nullopt;
            },
        },
        field.member);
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
    // Starts at MineConfig's defaults; a field never met keeps its default.
    MineConfig config;
    // Holds the first failure only; fail never overwrites it.
    std::string error;

    // Each scalar is wrapped in a Json so that scalar() can reuse assign_field, check_list_element
    // and describe.
    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool b) { return scalar(Json(b)); }
    bool number_integer(Json::number_integer_t n) { return scalar(Json(n)); }
    bool number_unsigned(Json::number_unsigned_t n) { return scalar(Json(n)); }
    bool number_float(Json::number_float_t n, const std::string&) { return scalar(Json(n)); }
    bool string(std::string& s) { return scalar(Json(std::move(s))); }
    bool binary(Json::binary_t&) { return fail("unexpected binary value"); }

    // Containers pass an empty object or array, so type checks and messages see the right kind
    // without building the contents.
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        // Only keys of the top object, at depth 1, name fields; an unknown name leaves current_
        // empty, and its value is then skipped however deeply it nests.
        if (depth_ != 1 || !top_is_object_) return true;  // inside a skipped member
        current_ = mine_config_field_index(name);
        if (current_) {
            // The repeat fails at the key itself: {"min_len":1,"min_len":2} gives "duplicate field
            // `min_len`".
            if (assigned_[*current_]) return fail(duplicate_field_text(*current_));
            assigned_[*current_] = true;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // Kept only if nothing failed earlier, so a type mismatch before a syntax error is the one
        // reported.
        return fail(ex.what());
    }

private:
    // Returning false makes the parser stop at once.
    bool fail(std::string text) {
        if (error.empty()) error = std::move(text);
        return false;
    }

    // The field that a value starting at depth 1 belongs to, or none to skip it.
    std::optional<std::size_t> field_at_depth_one() {
        // In an object the preceding key chose the field; in an array each depth-1 value takes the
        // next row of FIELDS.
        if (top_is_object_) return current_;
        if (next_element_ == MINE_CONFIG_FIELD_COUNT) {
            fail(too_long_array_text());
            return std::nullopt;
        }
        return next_element_++;
    }

    bool scalar(Json v) {
        // The whole document is a scalar: the text 5 gives "invalid type: integer `5`, expected
        // struct MineConfig".
        if (depth_ == 0) return fail(type_mismatch(v, MINE_CONFIG_EXPECTING));
        if (depth_ == 1) {
            auto field = field_at_depth_one();
            // field_at_depth_one may have recorded the too-long failure; this comes before the
            // empty-field test because both leave field empty.
            if (!error.empty()) return false;
            if (!field) return true;
            if (auto err = assign_field(config, *field, v)) return fail(*err);
            return true;
        }
        // Depth 2 inside a list field; values inside skipped members, or at any deeper level, are
        // passed over.
        if (depth_ == 2 && list_) {
            if (auto err = check_list_element(v)) return fail(*err);
            list_->push_back(v.get<std::string>());
        }
        return true;
    }

    bool open(Json placeholder) {
        if (depth_ == 0) {
            // A top-level array means fields by position; any top container is accepted here, and
            // depth 0 is checked for scalars only.
            top_is_object_ = placeholder.is_object();
        } else if (depth_ == 1) {
            auto field = field_at_depth_one();
            if (!error.empty()) return false;
            if (field) {
                // A known field takes a container only as an array for a list member: "min_len":
                // [] gives "invalid type: sequence, expected u64", "keywords": {} gives "invalid
                // type: map, expected a sequence".
                if (!is_list(FIELDS[*field]) || !placeholder.is_array())
                    return fail(type_mismatch(placeholder, expected_text(FIELDS[*field])));
                list_field_ = *field;
                list_.emplace();
            }
        } else if (depth_ == 2 && list_) {
            // A container is never a string, so the check always yields a text here: "banned":
            // [[]] gives "invalid type: sequence, expected a string".
            return fail(*check_list_element(placeholder));
        }
        // Every accepted container deepens the count, skipped ones included, so that close() stays
        // balanced.
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        // Coming back to depth 1 ends the array of a list field; only then is the collected list
        // moved into config.
        if (depth_ == 1 && list_) {
            list_field(config, list_field_) = std::move(*list_);
            list_.reset();
        }
        return true;
    }

    std::size_t depth_ = 0;  // any depth: values deeper than level 2 are never kept
    bool top_is_object_ = false;
    std::optional<std::size_t> current_;
    std::size_t next_element_ = 0;
    // One flag per field, set at its first key, so a second key with the same name is seen.
    std::array<bool, MINE_CONFIG_FIELD_COUNT> assigned_{};
    std::optional<std::vector<std::string>> list_;
    // Meaningful only while list_ holds a list.
    std::size_t list_field_ = 0;
};


}  // namespace

std::optional<std::size_t> mine_config_field_index(std::string_view name) {
    // A linear scan over the table's names, comparing exact bytes.
    for (std::size_t i = 0; i < MINE_CONFIG_FIELD_COUNT; ++i)
        if (FIELDS[i].name == name) return i;
    return std::nullopt;
}

Result<MineConfig> read_mine_config(const Json& value) {
    MineConfig c;
    if (value.is_object()) {
        // Names outside the table are skipped; the first value that fails assign_field ends the
        // read.
        for (const auto& [name, member] : value.items()) {
            auto index = mine_config_field_index(name);
            if (!index) continue;
            if (auto err = assign_field(c, *index, member)) return failure(std::move(*err));
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A shorter array leaves the remaining fields at their defaults; a twelfth element
            // fails before it is read.
            if (i == MINE_CONFIG_FIELD_COUNT) return failure(too_long_array_text());
            if (auto err = assign_field(c, i, value[i])) return failure(std::move(*err));
        }
    } else {
        // null, for instance, gives "invalid type: null, expected struct MineConfig".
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
    // The generic text covers a false result for which no callback recorded anything.
    if (!ok) return failure(sax.error.empty() ? "invalid JSON" : sax.error);
    return std::move(sax.config);
}

std::string mine_config_file_text(const MineConfig& c) {
    // OrderedJson keeps insertion order, so the file lists the fields in FIELDS order, whatever
    // the member kind.
    OrderedJson j = OrderedJson::object();
    for (const Field& field : FIELDS)
        std::visit([&](auto member) { j[std::string(field.name)] = c.*member; }, field.member);
    return to_pretty(j);
}

// Saves to mine_config_path().
void write_mine_config(const MineConfig& config) { write_mine_config(config, mine_config_path()); }

void write_mine_config(const MineConfig& config, const std::filesystem::path& path) {
    const std::string text = mine_config_file_text(config);
    if (text.size() > MINE_CONFIG_MAX_BYTES) return;  // would not be read back
    // Replaced in one step: a killed save leaves the previous file whole.
    (void)write_file_atomically(path, text);  // nothing is reported, a failure included
}

Result<MineConfig> load_mine_config_file() { return load_mine_config_file(mine_config_path()); }

Result<MineConfig> load_mine_config_file(const std::filesystem::path& path) {
    // The writer also stays within MINE_CONFIG_MAX_BYTES.
    auto read = read_small_file(path, MINE_CONFIG_MAX_BYTES);
    // The text names the path as displayed and adds the read's own error text.
    if (!read) return failure("cannot read " + path_to_display(path) + ": " + read.error());
    const std::string& text = *read;
    // Text that is not valid UTF-8 fails here, before any parsing.
    if (!is_valid_utf8(text)) return failure("stream did not contain valid UTF-8");
    return read_mine_config_text(text);
}

}  // namespace lanxi
