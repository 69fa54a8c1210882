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
  // up while the page was busy as one text, so a burst of events costs one delivery. A burst
  // runs in one task, so its listeners' work lands in one rendering; a reply ends that task,
  // so what its awaiters do is done before the next message is seen. A listener that throws is
  // reported as uncaught and the messages after it still arrive.
  const backlog = [];
  let next = 0;
  const pump = new MessageChannel();
  pump.port1.onmessage = drain;

  function receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      return;
    }
    const idle = backlog.length === 0;
    if (Array.isArray(message)) {
      for (let i = 0; i < message.length; i++) backlog.push(message[i]);
    } else {
      backlog.push(message);
    }
    // Otherwise a drain is running or posted, and it takes these too.
    if (idle) drain();
  }

  function drain() {
    while (next < backlog.length) {
      const replied = handle(backlog[next++]);
      if (replied && next < backlog.length) {
        pump.port2.postMessage(0);
        return;
      }
    }
    backlog.length = next = 0;
  }

  function report(error) {
    if (typeof reportError === "function") reportError(error);
    else setTimeout(() => { throw error; });
  }

  // Answers whether the message settled a call.
  function handle(message) {
    if (message === null || typeof message !== "object") return false;
    if (message.callback !== undefined) {
      const callback = callbacks.get(message.callback);
      if (callback) {
        try {
          callback(message.record);
        } catch (e) {
          report(e);
        }
      }
      return false;
    }
    const call = pending.get(message.id);
    if (!call) return false;
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value);
    else call.reject(message.error);
    return true;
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
