/*
 * Turns the JSON payload of a call into typed arguments and routes the call by name to its row. A
 * row wraps the invocation in CallArgs and lets the argument kinds take their values in order; one
 * that cannot throws ArgumentRefused, which the row catches and answers as a rejection before the
 * handler runs. Other exceptions end in reject_escaped_exception, so both paths answer through the
 * invocation's Responder.
 */
#include "commands/command_table.hpp"

#include "common/text.hpp"
#include "common/thread.hpp"

namespace rec {

const json* CallArgs::find(const std::string& key) const {
    // std::get throws std::bad_variant_access when the variant holds another alternative, so a
    // bytes payload is refused first, for optional arguments too.
    if (inv_.has_bytes_payload())
        throw ArgumentRefused{"invalid args `" + key + "` for command `" + inv_.name + "`: command " + inv_.name +
                              " expected a value for key " + key + " but the IPC call used a bytes payload"};
    const json& payload = std::get<json>(inv_.payload);
    if (!payload.is_object()) return nullptr;
    auto it = payload.find(key);
    // The pointer leads into the invocation's own payload and is valid no longer than that
    // payload, which is why the kinds copy the value out.
    return it == payload.end() ? nullptr : &*it;
}

const json& CallArgs::require(const std::string& key) const {
    // A key sent as null counts as present: it passes here and a text argument then refuses it
    // with "invalid type: null, expected a string".
    const json* value = find(key);
    if (!value) refuse(key, "command " + inv_.name + " missing required key " + key);
    return *value;
}

void CallArgs::refuse(const std::string& key, const std::string& detail) const {
    throw ArgumentRefused{"invalid args `" + key + "` for command `" + inv_.name + "`: " + detail};
}

void CallArgs::refuse_type(const std::string& key, const json& sent, const std::string& expected) const {
    refuse(key, "invalid type: " + describe_json_value(sent) + ", expected " + expected);
}

std::shared_ptr<AppState> CallArgs::state() const {
    auto state = inv_.app.states ? inv_.app.states->get<AppState>() : nullptr;
    if (!state)
        throw ArgumentRefused{"state not managed for field `state` on command `" + inv_.name +
                              "`. You must call `.manage()` before using this command"};
    return state;
}

std::string describe_json_value(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case json::value_t::string: return "string " + quote_escaped(value.get<std::string>());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

namespace arg {

std::string text::take(const CallArgs& call) const {
    const json& v = call.require(key);
    if (!v.is_string()) call.refuse_type(key, v, "a string");
    return v.get<std::string>();
}

bool boolean::take(const CallArgs& call) const {
    const json& v = call.require(key);
    if (!v.is_boolean()) call.refuse_type(key, v, "a boolean");
    return v.get<bool>();
}

double number::take(const CallArgs& call) const {
    const json& v = call.require(key);
    // Integers pass too: a sent 3 reaches the handler as 3.0.
    if (!v.is_number()) call.refuse_type(key, v, "f64");
    return v.get<double>();
}

std::optional<std::string> optional_text::take(const CallArgs& call) const {
    const json* v = call.find(key);
    // A missing key and an explicit null both mean no value; anything else must be a string.
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) call.refuse_type(key, *v, "a string");
    return v->get<std::string>();
}

}  // namespace arg

namespace detail {

void reject_escaped_exception(Responder& responder) {
    const auto text = current_exception_text();
    responder.reject_text(text ? *text : std::string("command failed"));
}

}  // namespace detail

CommandTable::CommandTable(std::vector<Command> commands) : commands_(std::move(commands)) {
    // emplace keeps the first of two rows with the same name; the later one stays in rows() but
    // find does not reach it. Indexes, unlike pointers, stay right in a copied table.
    for (std::size_t i = 0; i < commands_.size(); ++i) by_name_.emplace(commands_[i].name, i);
}

const Command* CommandTable::find(const std::string& name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &commands_[it->second];
}

bool CommandTable::dispatch(Invocation& invocation) const {
    const Command* command = find(invocation.name);
    if (!command) return false;
    // An async row may move the invocation into its task, so after true the caller must not read
    // it again.
    command->run(invocation);
    return true;
}

}  // namespace rec
