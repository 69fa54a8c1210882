#include "platform/shell/page_script.h"

namespace ql::platform::shell {

// The text of src/ipc/page_internals.js, embedded when the program is built.
extern const char* const PAGE_INTERNALS_JS;

const std::string& page_script() {
    // The entry point takes a channel { post(text), listen(receive) }: posts go to the
    // script message handler, the receiver is kept where RECEIVE_FUNCTION_BODY finds it.
    static const std::string script = std::string(PAGE_INTERNALS_JS) + R"JS(({
  post(text) { window.webkit.messageHandlers.ql.postMessage(String(text)); },
  listen(receive) {
    Object.defineProperty(window, "__QL_RECEIVE__", { value: receive, writable: false, configurable: false });
  },
});
)JS";
    return script;
}

}  // namespace ql::platform::shell
