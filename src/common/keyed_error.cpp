/*
 * Turns a key table entry and its arguments into a Message, wraps that in an Error when asked, and
 * renders a Message as JSON. The entry's text decides which arguments are needed. A cause passed
 * as an Error brings its current key along as a nested Message, which message_json follows down
 * the chain.
 */
#include "common/keyed_error.h"

#include <algorithm>

#include "common/log.h"

namespace ql {
namespace {

constexpr const char* LOG_TARGET = "app_lib::common::keyed_error";

// The {name} fields of a key's text, in order.
std::vector<std::string> keyed_text_fields(std::string_view text) {
    std::vector<std::string> names;
    for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
        const std::size_t close = text.find('}', open);
        // A brace that is not closed ends the search and does not count as a field.
        if (close == std::string_view::npos) break;
        names.emplace_back(text.substr(open + 1, close - open - 1));
    }
    return names;
}

}  // namespace

// The pointer leads into the error itself, so it is valid only while that error lives and is
// unchanged.
const Message* current_key(const Error& error) {
    return error.key && error.key->text == error.message ? &*error.key : nullptr;
}

MessageArg::MessageArg(std::string name, const Error& cause) : name(std::move(name)), text(cause.message) {
    if (const Message* key = current_key(cause)) nested.push_back(*key);
}

Message keyed_message(const MessageKeySpec& spec, std::vector<MessageArg> args) {
    Message out{.key = std::string(spec.key), .text = {}, .params = {}};
    const auto fields = keyed_text_fields(spec.text);
    if (fields.size() != args.size()) log_error(LOG_TARGET, "message {} takes {} parameters, got {}", spec.key, fields.size(), args.size());
    QL_ASSERT(fields.size() == args.size());
    std::string_view rest = spec.text;
    for (const auto& name : fields) {
        const std::size_t open = rest.find('{');
        out.text.append(rest.substr(0, open));
        // The 2 covers the braces: in "HTTP {status}: {message}" open is 5 and the name has 6
        // characters, so 13 go and ": {message}" remains.
        rest.remove_prefix(open + name.size() + 2);
        const auto arg = std::find_if(args.begin(), args.end(), [&](const MessageArg& a) { return a.name == name; });
        if (arg == args.end()) log_error(LOG_TARGET, "message {} lacks parameter {}", spec.key, name);
        QL_ASSERT(arg != args.end());
        out.text.append(arg->text);
    }
    out.text.append(rest);
    // Arguments are moved from only now, because the lookups above still needed them.
    for (auto& arg : args)
        out.params.push_back(MessageParam{.name = std::move(arg.name), .text = std::move(arg.text), .nested = std::move(arg.nested)});
    return out;
}

Error keyed_error(ErrorKind kind, const MessageKeySpec& spec, std::vector<MessageArg> args) {
    Message message = keyed_message(spec, std::move(args));
    // Copied before the move, so the error's message equals its key's text, which current_key
    // tests.
    std::string text = message.text;
    return Error{kind, std::move(text), std::move(message)};
}

nlohmann::ordered_json message_json(const Message& message) {
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    for (const auto& p : message.params) params[p.name] = p.nested.empty() ? nlohmann::ordered_json(p.text) : message_json(p.nested.front());
    return nlohmann::ordered_json{{"key", message.key}, {"text", message.text}, {"params", std::move(params)}};
}

}  // namespace ql
