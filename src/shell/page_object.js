// The page object, injected before any script of the page runs.
//
//   window.lanxi.invoke(name, args) -> Promise
//     Calls the back-end command `name` with `args` (a plain object of named
//     arguments; {} when omitted). Resolves with the command's JSON reply;
//     rejects with the error text (a string), e.g. "command foo not found".
//
//   window.lanxi.listen(event, handler) -> Promise
//     Subscribes `handler` to the back-end event `event` (e.g. "mine://tick").
//     The handler is called with the event's payload alone (the JSON value the
//     back end emitted), in emission order. The promise resolves once the
//     subscription is in place; subscriptions last as long as the page.
//
// Nothing else of the object is meant for the page.
(function () {
  "use strict";
  if (window.lanxi) return;
  var channel = window.webkit.messageHandlers.lanxi;
  var handlers = Object.create(null);

  function call(name, args) {
    var message = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
    return channel.postMessage(message).then(function (text) {
      var answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }

  function listen(event, handler) {
    event = String(event);
    (handlers[event] || (handlers[event] = [])).push(handler);
    return call("plugin:event|listen", { event: event }).then(function () {});
  }

  // Called by the shell with every event queued since its last delivery:
  // [[event, payload], ...].
  function deliver(batch) {
    for (var i = 0; i < batch.length; i++) {
      var list = handlers[batch[i][0]];
      if (!list) continue;
      for (var j = 0; j < list.length; j++) {
        try {
          list[j](batch[i][1]);
        } catch (e) {
          setTimeout(function () { throw e; });
        }
      }
    }
  }

  Object.defineProperty(window, "lanxi", {
    value: Object.freeze({ invoke: call, listen: listen }),
    enumerable: false, configurable: false, writable: false,
  });
  Object.defineProperty(window, "__lanxi_deliver", {
    value: deliver, enumerable: false, configurable: false, writable: false,
  });
})();
