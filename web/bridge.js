// 蓝汐助手 page scripts: sources of the page's one script, main.js, joined
// in the order of main.js.list into one global scope. Each later one may use
// what the earlier ones define.
//
// Every text that comes from the back end or from remote services is written
// with textContent / text nodes, never as markup: suggestion words are
// untrusted input.
//
// This one: the bridge to the shell's page object: commands and events.
'use strict';

/* ================================================================
 * Bridge
 * ================================================================ */

// The shell's page object; the only place that knows its name.
function pageObject() {
  return window.lanxi;
}

function errorText(e) {
  if (e === undefined || e === null) return '';
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

function invoke(name, args) {
  const po = pageObject();
  if (!po || typeof po.invoke !== 'function') {
    return Promise.reject('页面通道不可用');
  }
  let p;
  try {
    p = po.invoke(name, args === undefined || args === null ? {} : args);
  } catch (e) {
    return Promise.reject(errorText(e));
  }
  return Promise.resolve(p).catch(function (e) {
    throw errorText(e);
  });
}

function listen(event, handler) {
  const po = pageObject();
  if (!po || typeof po.listen !== 'function') return;
  try {
    Promise.resolve(po.listen(event, function (payload) { handler(payload); })).catch(function () {});
  } catch (e) {
    // No subscription: the page still works for commands.
  }
}
