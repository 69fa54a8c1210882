#pragma once
// A message a user reads, carried as a key with its parameters beside its fixed text. The text
// is what logs and callers that read it get; pages translate the key, nested causes included.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

struct Message;

struct MessageParam {
    std::string name;
    std::string text;              // the value as written into the text
    std::vector<Message> nested{};  // the value's own message when it is one (at most one)
};

struct Message {
    std::string key;
    std::string text;
    std::vector<MessageParam> params{};
};

// One entry of the key table (common/message_keys.h): the key pages translate and the text the
// native side writes, with its parameters as {name}.
struct MessageKeySpec {
    std::string_view key;
    std::string_view text;
};

}  // namespace ql
