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
  const callbacks = new Map();  // id -> { run, inline }
  // The keys that came with native texts (an error's "errorKey", an event payload's or a reply
  // value's "<name>Key" beside its "<name>"), by text, so a page that holds only the text can
  // still translate it by key. The same text always comes with the same key; the oldest go
  // first past KEYS_KEPT.
  const KEYS_KEPT = 256;
  const keys = new Map();
  function keep(text, key) {
    if (typeof text !== "string" || key === null || typeof key !== "object" || typeof key.key !== "string") return;
    keys.delete(text);
    keys.set(text, key);
    if (keys.size > KEYS_KEPT) keys.delete(keys.keys().next().value);
  }
  function keepPayloadKeys(payload) {
    if (payload === null || typeof payload !== "object" || Array.isArray(payload)) return;
    for (const name of Object.keys(payload))
      if (name.length > 3 && name.endsWith("Key")) keep(payload[name.slice(0, -3)], payload[name]);
  }

  // One message text holds one message, or an array of them in order: hosts send what piled
  // up while the page was busy as one text, so a burst of events costs one delivery. Each
  // message of an array is still handled as if it had come alone: what one message starts in
  // microtasks (a reply's awaiters, a re-render that removes or adds a listener) is done
  // before the next message is seen. A task per message gave that, at a task's price each;
  // here a pump event has PUMP_GROUP listeners that each take waiting messages, and the engine
  // runs the microtasks after every listener returns. A message that starts none (an event
  // for an inline callback, or one nobody listens to any more) leaves nothing to wait for, so
  // the next one is handled at once: a stream to an inline callback costs no pump listener per
  // message. PUMP_MESSAGES bounds one task's share of a flood: a host's delivery of inline
  // events fits in one, since a frame let in before the rest of a delivery was taken in showed
  // a part of it and the rest a frame later.
  const PUMP_GROUP = 32;
  const PUMP_MESSAGES = 4096;
  const queue = [];  // messages not handled yet, in order, from `head` on
  let head = 0;
  let budget = 0;  // messages the pump event being delivered still hands out
  let posted = false;
  const pump = new MessageChannel();
  // Set before the takers are added, so it runs first in every pump event (it also starts the port).
  pump.port1.onmessage = () => {
    posted = false;
    budget = PUMP_MESSAGES;
  };
  for (let i = 0; i < PUMP_GROUP; i++) pump.port1.addEventListener("message", () => {
    if (budget > 0) budget -= drain(budget);
  });
  // Runs last, after the takers, whether or not one of them threw.
  pump.port1.addEventListener("message", () => {
    budget = 0;
    if (head < queue.length) post();
  });

  // Handles waiting messages in order while each one leaves no microtasks behind, up to
  // `limit`; the first is handled whatever it starts, since it begins where the engine has just
  // run the microtasks. Returns how many it handled.
  function drain(limit) {
    let taken = 0;
    while (taken < limit && head < queue.length) {
      const message = queue[head++];
      taken++;
      if (head === queue.length) queue.length = head = 0;
      else if (head >= 1024) {
        // A stream that never drains keeps no handled messages.
        queue.splice(0, head);
        head = 0;
      }
      if (!handle(message)) break;
    }
    return taken;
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
    const idle = head === queue.length;
    if (Array.isArray(message)) for (let i = 0; i < message.length; i++) take(message[i]);
    else take(message);
    try {
      // A text that finds nothing waiting is taken in its own task, where no microtasks wait.
      if (idle) drain(PUMP_MESSAGES);
    } finally {
      if (head < queue.length) post();
    }
  }

  // Queues one message, or each message of a group: events in a row for one listener come as
  // {callback, record: {event, id}, payloads: [...]}, one payload per event.
  function take(message) {
    if (message !== null && typeof message === "object" && Array.isArray(message.payloads) && message.record) {
      const { callback, payloads } = message;
      const { event, id } = message.record;
      for (let i = 0; i < payloads.length; i++) queue.push({ callback, record: { event, id, payload: payloads[i] } });
    } else queue.push(message);
  }

  // True when handling the message started nothing in microtasks.
  function handle(message) {
    if (message === null || typeof message !== "object") return true;
    if (message.callback !== undefined) {
      const callback = callbacks.get(message.callback);
      if (!callback) return true;
      if (message.record !== null && typeof message.record === "object") keepPayloadKeys(message.record.payload);
      callback.run(message.record);
      return callback.inline;
    }
    const call = pending.get(message.id);
    if (!call) return true;
    pending.delete(message.id);
    if (message.ok) {
      keepPayloadKeys(message.value);
      call.resolve(message.value);
    }
    else {
      keep(message.error, message.errorKey);
      call.reject(message.error);
    }
    return false;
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
    // `inline`: the callback starts nothing in microtasks (no promise, no awaited call, no
    // update that renders in a microtask), so messages after its own need not wait for them.
    transformCallback(callback, once, inline) {
      const id = nextCallback++;
      const run = once ? (record) => { callbacks.delete(id); callback(record); } : callback;
      callbacks.set(id, { run, inline: inline === true });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    // How many messages have come and still wait for their turn: a page that batches what it
    // shows can tell a flood still being taken in from one that has ended.
    waiting() {
      return queue.length - head;
    },
    // The key that came with a native text, or undefined: {key, text, params}.
    messageKey(text) {
      return keys.get(text);
    },
  });

  channel.listen(receive);
  Object.defineProperty(window, "__QL_INTERNALS__", { value: internals, writable: false, configurable: false });
})
