#pragma once
// Building messages and errors from the key table, and the form pages get them in.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/message.h"
#include "common/result.h"

namespace ql {

// One parameter: a plain value (a name, a path, a number, a peer's words) or a cause, whose key
// goes along when it has one so the page translates it too.
struct MessageArg {
    MessageArg(std::string name, std::string value) : name(std::move(name)), text(std::move(value)) {}
    MessageArg(std::string name, const Error& cause);

    std::string name;
    std::string text;
    std::vector<Message> nested;
};

// The spec's text with each {name} replaced by its argument's text. Every name of the text must
// be given once, and nothing else: a mismatch is a programmer error.
Message keyed_message(const MessageKeySpec& spec, std::vector<MessageArg> args);
Error keyed_error(ErrorKind kind, const MessageKeySpec& spec, std::vector<MessageArg> args);

// The error's key while it still says what the error's text says (a caller that rewords the
// text keeps a stale key), else null: a stale key would hide the change from the page.
const Message* current_key(const Error& error);

// {"key":…,"text":…,"params":{name: text | nested message}}
nlohmann::ordered_json message_json(const Message& message);

}  // namespace ql
