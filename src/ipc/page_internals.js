// The shell's invoke entry point in a page, installed by the host before any page script
// runs. The host appends "(channel);" where channel = { post(text), listen(receive) }:
// post hands one message text to the native router, listen registers the function that gets
// every message text back (replies and events). See src/ipc/router.h for the messages.
(function (channel) {
  "use strict";
  if (window.__QL_INTERNALS__) return;
  let nextCall = 1;
  let nextCallback = 1;
  const pending = new Map();
  const callbacks = new Map();

  function receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (message.callback !== undefined) {
      const callback = callbacks.get(message.callback);
      if (callback) callback(message.record);
      return;
    }
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value);
    else call.reject(message.error);
  }

  const internals = Object.freeze({
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        pending.set(id, { resolve, reject });
        try {
          channel.post(JSON.stringify({ id, cmd, args: args === undefined ? {} : args }));
        } catch (e) {
          pending.delete(id);
          reject(String(e));
        }
      });
    },
    transformCallback(callback, once) {
      const id = nextCallback++;
      callbacks.set(id, once ? (record) => { callbacks.delete(id); callback(record); } : callback);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  });

  channel.listen(receive);
  Object.defineProperty(window, "__QL_INTERNALS__", { value: internals, writable: false, configurable: false });
})
