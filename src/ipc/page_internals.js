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
  // message of an array is still handled as if it had come alone: what one message starts in
  // microtasks (a reply's awaiters, a re-render that removes or adds a listener) is done
  // before the next message is seen. A task per message gave that, at a task's price each;
  // here a pump event has PUMP_GROUP listeners that each take the next waiting message, and
  // the engine runs the microtasks after every listener returns.
  const PUMP_GROUP = 32;
  const queue = [];  // messages not handled yet, in order, from `head` on
  let head = 0;
  let budget = 0;  // messages the pump event being delivered still hands out
  let posted = false;
  const pump = new MessageChannel();
  // Set before the takers are added, so it runs first in every pump event (it also starts the port).
  pump.port1.onmessage = () => {
    posted = false;
    budget = Math.min(PUMP_GROUP, queue.length - head);
    if (queue.length - head > budget) post();
  };
  for (let i = 0; i < PUMP_GROUP; i++) pump.port1.addEventListener("message", () => take());

  function take() {
    if (budget === 0) return;
    budget--;
    const message = queue[head++];
    if (head === queue.length) queue.length = head = 0;
    else if (head >= 1024) {
      // A stream that never drains keeps no handled messages.
      queue.splice(0, head);
      head = 0;
    }
    handle(message);
  }

  function post() {
    if (posted) return;
    posted = true;
    pump.port2.postMessage(0);
  }

  function receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      return;
    }
    const list = Array.isArray(message) ? message : [message];
    if (list.length === 0) return;
    const idle = head === queue.length;
    for (let i = idle ? 1 : 0; i < list.length; i++) queue.push(list[i]);
    if (head < queue.length) post();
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
