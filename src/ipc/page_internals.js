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
  // here each waiting message is one listener of a pump event, and the engine runs the
  // microtasks after every listener returns. At most PUMP_GROUP listeners wait for one pump
  // event: adding listeners costs more the more an event already has.
  const PUMP_GROUP = 32;
  const ONCE = { once: true };
  const queue = [];  // messages not handled yet, in order, from `head` on
  let head = 0;
  let listening = 0;  // messages from `head` on that have a listener
  let armed = 0;  // listeners added for the pump event on its way
  let posted = false;
  const pump = new MessageChannel();
  // Set before any listener is added, so it runs first in every pump event (it also starts the
  // port): it readies the next group while this one is handled.
  pump.port1.onmessage = () => {
    posted = false;
    armed = 0;
    arm();
  };

  function next() {
    listening--;
    const message = queue[head++];
    if (head === queue.length) queue.length = head = 0;
    else if (head >= 1024) {
      // A stream that never drains keeps no handled messages.
      queue.splice(0, head);
      head = 0;
    }
    handle(message);
  }

  // Listeners for the waiting messages that have none, up to PUMP_GROUP per pump event. Each
  // takes the next message whichever it is, so it does not matter whether an engine runs a
  // listener added during an event's delivery in that delivery or in the next.
  function arm() {
    while (armed < PUMP_GROUP && head + listening < queue.length) {
      pump.port1.addEventListener("message", () => next(), ONCE);
      listening++;
      armed++;
    }
    if (armed > 0 && !posted) {
      posted = true;
      pump.port2.postMessage(0);
    }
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
    arm();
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
