#include "platform/shell/page_script.h"

namespace ql::platform::shell {

// window.__QL_INTERNALS__.invoke(cmd, args) posts {cmd, args} as JSON text and settles with
// the native reply {ok, value | error}. Events arrive through window.__QL_DELIVER__, called
// by the shell with the listeners of this page that want the event.
const char* page_script() {
    return R"JS((() => {
  if (window.__QL_INTERNALS__) return;
  const channel = window.webkit.messageHandlers.ql;
  const callbacks = new Map();
  let nextCallback = 1;
  const internals = Object.freeze({
    invoke(cmd, args) {
      let text;
      try {
        text = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
      } catch (error) {
        return Promise.reject(String(error));
      }
      return channel.postMessage(text).then((replyText) => {
        const reply = JSON.parse(replyText);
        if (reply.ok) return reply.value;
        throw reply.error;
      });
    },
    transformCallback(callback, once) {
      const id = nextCallback++;
      callbacks.set(id, (record) => {
        if (once) callbacks.delete(id);
        callback(record);
      });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  });
  Object.defineProperty(window, "__QL_INTERNALS__", { value: internals });
  Object.defineProperty(window, "__QL_DELIVER__", {
    value: (event, payload, targets) => {
      for (const [handler, id] of targets) {
        const callback = callbacks.get(handler);
        if (!callback) continue;
        try {
          callback({ event, id, payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
  });
})();
)JS";
}

}  // namespace ql::platform::shell
