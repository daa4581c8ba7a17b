// Stand-in for the shell's page object in the page harness: commands go to
// the harness's fake back end over HTTP, events are pushed by the test
// through __lanxi_deliver, exactly as the shell delivers them.
(function () {
  'use strict';
  var handlers = Object.create(null);
  // Names of the commands called, noted at the call: a test can tell that a
  // command was not called without waiting for a request that may be late.
  var called = [];
  var unsettled = 0;
  // Taken before a fake clock can replace it.
  var later = window.setTimeout.bind(window);

  function settled() {
    // A task later, so the page's own continuation of the reply has run.
    later(function () { unsettled--; }, 0);
  }

  function invoke(name, args) {
    called.push(String(name));
    unsettled++;
    var body = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
    // Noted inside the chain: a handler on the reply itself would hide a
    // rejection the page leaves unhandled.
    return fetch('/__invoke', { method: 'POST', body: body })
      .then(function (r) { return r.json(); })
      .then(function (answer) {
        settled();
        if (answer.ok) return answer.value;
        throw answer.error;
      }, function (e) {
        settled();
        throw e;
      });
  }

  function listen(event, handler) {
    event = String(event);
    (handlers[event] || (handlers[event] = [])).push(handler);
    return Promise.resolve();
  }

  function deliver(batch) {
    for (var i = 0; i < batch.length; i++) {
      var list = handlers[batch[i][0]] || [];
      for (var j = 0; j < list.length; j++) {
        try {
          list[j](batch[i][1]);
        } catch (e) {
          window.__lanxi_errors.push(String(e && e.stack || e));
        }
      }
    }
  }

  window.__lanxi_errors = [];
  window.addEventListener('error', function (e) { window.__lanxi_errors.push(String(e.message)); });
  window.addEventListener('unhandledrejection', function (e) { window.__lanxi_errors.push('unhandled: ' + String(e.reason)); });
  document.addEventListener('securitypolicyviolation', function (e) { window.__lanxi_errors.push('csp: ' + e.violatedDirective + ' ' + e.blockedURI); });
  window.__lanxi_listening = function () { return Object.keys(handlers).sort(); };
  window.__lanxi_called = function () { return called.slice(); };
  window.__lanxi_settled = function () { return unsettled === 0; };

  Object.defineProperty(window, 'lanxi', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    enumerable: false, configurable: false, writable: false,
  });
  Object.defineProperty(window, '__lanxi_deliver', {
    value: deliver, enumerable: false, configurable: false, writable: false,
  });
})();
