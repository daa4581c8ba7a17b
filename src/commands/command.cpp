#include "commands/command.hpp"

#include <stdexcept>

namespace lanxi {

void ReplyChannel::claim() {
    if (answered_.exchange(true)) throw std::logic_error("command answered twice");
}

void ReplyChannel::resolve(const Json& value) {
    claim();
    if (resolve_) resolve_(value);
}

void ReplyChannel::reject(const std::string& text) {
    claim();
    if (reject_) reject_(text);
}

std::string missing_argument_text(const std::string& command, const char* key) {
    return "invalid args `" + std::string(key) + "` for command `" + command + "`: command " + command +
           " missing required key " + key;
}

std::string invalid_argument_text(const std::string& command, const char* key, const std::string& description) {
    return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + description;
}

namespace {

const Json* find_arg(const CommandCall& call, const char* key) {
    if (!call.args.is_object()) return nullptr;
    auto it = call.args.find(key);
    return it == call.args.end() ? nullptr : &*it;
}

std::string type_mismatch(const Json& value, const char* expected) {
    return std::string("invalid type: ") + value.type_name() + ", expected " + expected;
}

}  // namespace

std::optional<std::string> read_required_text(CommandCall& call, const char* key) {
    const Json* v = find_arg(call, key);
    if (!v) {
        call.reply->reject(missing_argument_text(call.name, key));
        return std::nullopt;
    }
    if (!v->is_string()) {
        call.reply->reject(invalid_argument_text(call.name, key, type_mismatch(*v, "a string")));
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::optional<std::string> read_optional_text(CommandCall& call, const char* key, const std::string& fallback) {
    const Json* v = find_arg(call, key);
    if (!v || v->is_null()) return fallback;
    if (!v->is_string()) {
        call.reply->reject(invalid_argument_text(call.name, key, type_mismatch(*v, "a string")));
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::optional<bool> read_required_bool(CommandCall& call, const char* key) {
    const Json* v = find_arg(call, key);
    if (!v) {
        call.reply->reject(missing_argument_text(call.name, key));
        return std::nullopt;
    }
    if (!v->is_boolean()) {
        call.reply->reject(invalid_argument_text(call.name, key, type_mismatch(*v, "a boolean")));
        return std::nullopt;
    }
    return v->get<bool>();
}

std::optional<std::uint64_t> read_required_unsigned(CommandCall& call, const char* key) {
    const Json* v = find_arg(call, key);
    if (!v) {
        call.reply->reject(missing_argument_text(call.name, key));
        return std::nullopt;
    }
    // "-0", fractions and exponents parse as other number kinds: not unsigned.
    if (!v->is_number_unsigned()) {
        call.reply->reject(invalid_argument_text(call.name, key, type_mismatch(*v, "u64")));
        return std::nullopt;
    }
    return v->get<std::uint64_t>();
}

}  // namespace lanxi
