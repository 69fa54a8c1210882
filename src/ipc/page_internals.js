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

  // One message text holds one message, or an array of them in order: hosts send what piled
  // up while the page was busy as one text, so a burst of events costs one delivery. Each
  // message of an array still runs in a task of its own, as if it had come alone: what one
  // reply's awaiters do is done before the next message is seen.
  const backlog = [];
  let next = 0;
  const pump = new MessageChannel();
  pump.port1.onmessage = () => {
    const message = backlog[next++];
    if (next < backlog.length) pump.port2.postMessage(0);
    else backlog.length = next = 0;
    handle(message);
  };

  function receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      return;
    }
    const list = Array.isArray(message) ? message : [message];
    if (list.length === 0) return;
    const idle = backlog.length === 0;
    for (let i = idle ? 1 : 0; i < list.length; i++) backlog.push(list[i]);
    if (idle && backlog.length > 0) pump.port2.postMessage(0);
    if (idle) handle(list[0]);
  }

  function handle(message) {
    if (message === null || typeof message !== "object") return;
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
