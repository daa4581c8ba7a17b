// 蓝汐助手 page scripts: the modules of the page's one script, main.js, which
// the build bundles from boot.js. Each imports what it uses; the page defines
// no global of its own but the test door that boot.js opens.
//
// Every text that comes from the back end or from remote services is written
// with textContent / text nodes, never as markup: suggestion words are
// untrusted input.
//
// This one: the bridge to the shell's page object: commands and events.

/* ================================================================
 * Bridge
 * ================================================================ */

// The shell's page object; the only place that knows its name.
function pageObject() {
  return window.lanxi;
}

export function errorText(e) {
  if (e === undefined || e === null) return '';
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export function invoke(name, args) {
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

export function listen(event, handler) {
  const po = pageObject();
  if (!po || typeof po.listen !== 'function') return;
  try {
    Promise.resolve(po.listen(event, function (payload) { handler(payload); })).catch(function () {});
  } catch (e) {
    // No subscription: the page still works for commands.
  }
}
