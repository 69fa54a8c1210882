#pragma once

#include <string>
#include <vector>

namespace ql::ipc {

// Messages that piled up for one page as one message text: a JSON array of them, in order
// (the page's receive() takes either form). One message stays as it is.
inline std::string join_page_messages(const std::vector<std::string>& messages) {
    if (messages.size() == 1) return messages.front();
    std::size_t size = messages.size() + 1;
    for (const auto& m : messages) size += m.size();
    std::string text;
    text.reserve(size);
    text += '[';
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) text += ',';
        text += messages[i];
    }
    text += ']';
    return text;
}

}  // namespace ql::ipc
