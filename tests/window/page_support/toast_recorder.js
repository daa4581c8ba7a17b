// Keeps every text the toast shows, so a test finds a toast however long after
// it was hidden again: a busy machine may take longer to look than the toast
// stays. `taken` counts the texts a test has already matched.
(function () {
  'use strict';
  if (window.__lanxi_toasts) return;
  var log = { shown: [], taken: 0 };
  function watch() {
    var el = document.getElementById('toast');
    if (!el) return;
    var note = function () {
      if (!el.hidden) log.shown.push(el.textContent);
    };
    note();
    new MutationObserver(note).observe(el, {
      attributes: true, attributeFilter: ['hidden'], childList: true, characterData: true, subtree: true,
    });
  }
  Object.defineProperty(window, '__lanxi_toasts', { value: log, enumerable: false });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch);
  else watch();
})();
