// A clock the test moves by hand, loaded before the page's script: the page's
// timers and intervals run only inside __lanxi_clock.advance(ms), in the order
// they fall due, so a test of a pause or a period cannot depend on speed.
(function () {
  'use strict';
  var real = { setTimeout: window.setTimeout.bind(window), clearTimeout: window.clearTimeout.bind(window) };
  var now = 0;
  var seq = 0;
  var timers = new Map();

  function add(fn, ms, args, repeat) {
    var id = ++seq;
    var wait = Math.max(0, Number(ms) || 0);
    timers.set(id, { at: now + wait, order: id, fn: fn, args: args, every: repeat ? Math.max(1, wait) : 0 });
    return id;
  }

  function next(until) {
    var best = null;
    timers.forEach(function (t, id) {
      if (t.at <= until && (!best || t.at < best.t.at || (t.at === best.t.at && t.order < best.t.order)))
        best = { id: id, t: t };
    });
    return best;
  }

  window.setTimeout = function (fn, ms) { return add(fn, ms, Array.prototype.slice.call(arguments, 2), false); };
  window.setInterval = function (fn, ms) { return add(fn, ms, Array.prototype.slice.call(arguments, 2), true); };
  window.clearTimeout = window.clearInterval = function (id) { timers.delete(id); };

  Object.defineProperty(window, '__lanxi_clock', {
    enumerable: false,
    value: Object.freeze({
      real: real,
      now: function () { return now; },
      advance: function (ms) {
        var until = now + ms;
        for (var n = next(until); n; n = next(until)) {
          now = n.t.at;
          if (n.t.every) n.t.at += n.t.every;
          else timers.delete(n.id);
          seq++;
          n.t.order = seq;
          if (typeof n.t.fn === 'function') n.t.fn.apply(window, n.t.args);
        }
        now = until;
      },
    }),
  });
})();
