// 蓝汐助手 page script: small helpers of every view: DOM, text, toasts, frames.
'use strict';

/* ================================================================
 * Small helpers
 * ================================================================ */

function $(id) {
  return document.getElementById(id);
}

// Writes only a changed text: an unchanged one would still cost a layout.
function setText(id, text) {
  const el = $(id);
  const t = String(text);
  if (el && el.textContent !== t) el.textContent = t;
}

// Writes a counter that changes many times a second while results stream in.
// A new text in the page's flow makes the engine lay out and repaint most of
// the window. Here the text stands in a box of its own (.live), and the box
// and its element are held at their size, clipping: the engine then lays out
// and repaints that box alone. holdLiveTexts sizes the box at the run's start
// for `widest`, the widest text the run will write there; one not shown then
// is written as plain text, and sized the same way at its first write once
// shown. A box takes a new size only when a text no longer fits, with half a
// character to spare. freeLiveTexts gives every element back its plain text.
// While no run's counters are held the text is written as it is.
function setLiveText(el, text, widest) {
  if (!el) return;
  const t = String(text);
  let box = liveBoxOf(el);
  if (S.heldRun === null) {
    if (box !== null) freeLiveText(box);
    if (el.textContent !== t) el.textContent = t;
    return;
  }
  if (box === null) {
    if (el.textContent === t) return;
    el.textContent = t;
    holdLiveTexts([[el, widest || t]]);
    return;
  }
  if (box.textContent === t) return;
  box.textContent = t;
  if (box.style.width !== '' && !liveBoxOverflows(box)) return;
  fitLiveBoxes([[el, box, t]]);
}

// Puts each [element, widest] pair's text in a live box sized for `widest`
// too, the widest text a run will write there: a growing number then never
// moves what stands beside it, which would repaint the whole window. All are
// measured in one layout.
function holdLiveTexts(held) {
  if (S.heldRun === null) return;
  // one not shown has no size to take: measured now it would stay 0 px high
  const list = held.filter(function (h) { return h[0] && h[0].getClientRects().length > 0; }).map(function (h) {
    const el = h[0];
    let box = liveBoxOf(el);
    if (box === null) {
      const t = el.textContent;
      box = liveBox(el);
      box.textContent = t;
    }
    return [el, box, h[1]];
  });
  fitLiveBoxes(list);
  fitLiveBoxes(list.filter(function (f) { return liveBoxOverflows(f[1]); }).map(function (f) {
    return [f[0], f[1], f[1].textContent];
  }));
}

// The live box `el` holds its text in, or null.
function liveBoxOf(el) {
  const box = el.firstElementChild;
  return box !== null && box.classList.contains('live') ? box : null;
}

// A new live box, in place of `el`'s children.
function liveBox(el) {
  const box = document.createElement('span');
  box.className = 'live';
  el.replaceChildren(box);
  return box;
}

function liveBoxOverflows(box) {
  return box.scrollWidth > box.clientWidth;
}

// Sizes each [element, box, sizing] for its sizing text, with half a
// character to spare, keeping the box's own text: writes, then one read of
// the layout, then writes.
function fitLiveBoxes(list) {
  if (list.length === 0) return;
  const texts = list.map(function (f) {
    const t = f[1].textContent;
    f[1].textContent = f[2];
    for (const e of [f[0], f[1]]) e.style.width = e.style.height = '';
    return t;
  });
  const sizes = list.map(function (f) {
    return [f[0].getBoundingClientRect(), f[1].getBoundingClientRect(), parseFloat(getComputedStyle(f[1]).fontSize) / 2];
  });
  list.forEach(function (f, i) {
    const [outer, inner, spare] = sizes[i];
    [[f[0], outer], [f[1], inner]].forEach(function (er) {
      er[0].style.width = er[1].width + spare + 'px';
      er[0].style.height = er[1].height + 'px';
    });
    f[0].style.overflow = 'hidden';
    f[1].textContent = texts[i];
  });
}

// The element as setText leaves it: its text alone, at its own size.
function freeLiveText(box) {
  const el = box.parentElement;
  el.style.width = el.style.height = el.style.overflow = '';
  el.textContent = box.textContent;
}

function freeLiveTexts() {
  const boxes = document.querySelectorAll('.live');
  for (let i = 0; i < boxes.length; i++) freeLiveText(boxes[i]);
}

function textOf(v) {
  return v === undefined || v === null ? '' : String(v);
}

// The back end's default of a setting (app_info), else the page's own.
function settingDefault(key) {
  const d = S.info.defaults && typeof S.info.defaults === 'object' ? S.info.defaults : {};
  const v = d[key];
  return v === undefined || v === null ? PAGE_DEFAULTS[key] : v;
}

function numOr0(v) {
  return v === undefined || v === null ? 0 : v;
}

// Unicode White_Space plus U+FEFF (String.prototype.trim misses U+0085).
const WS_EDGES = /^[\s\u0085]+|[\s\u0085]+$/g;

function trimText(t) {
  return textOf(t).replace(WS_EDGES, '');
}

function pad2(n) {
  return n < 10 ? '0' + n : String(n);
}

function lines(text) {
  const parts = textOf(text).split('\n');
  const out = [];
  for (let i = 0; i < parts.length; i++) {
    const p = trimText(parts[i]);
    if (p !== '') out.push(p);
  }
  return out;
}

function fmtDuration(ms) {
  const n = Number(ms);
  const s = Number.isFinite(n) && n > 0 ? Math.floor(n / 1000) : 0;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return pad2(h) + ':' + pad2(m) + ':' + pad2(s % 60);
}

// A web address ends at Unicode white space (U+FEFF is none) or at ，。；）)
const URL_RE = /https?:\/\/[^\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000，。；）)]+/g;
// A dotted IPv4 address (optionally with a port) standing as a whole word.
const IPV4_RE = /(?<![A-Za-z0-9_])\d{1,3}(?:\.\d{1,3}){3}(?::\d+)?(?![A-Za-z0-9_])/g;

function scrubStatus(err) {
  const t = errorText(err);
  if (t === '') return '';
  return t.replace(URL_RE, SERVER_WORD).replace(IPV4_RE, '服务器');
}

function toast(message, duration) {
  const el = $('toast');
  if (!el) return;
  el.textContent = textOf(message);
  el.hidden = false;
  if (S.toastTimer !== null) clearTimeout(S.toastTimer);
  S.toastTimer = setTimeout(function () {
    S.toastTimer = null;
    el.hidden = true;
  }, duration || TOAST_MS);
}

// Runs fn once at the next frame however often it is asked for; the timer
// covers a page whose frames are throttled.
function frameJob(fn) {
  let queued = false;
  return function () {
    if (queued) return;
    queued = true;
    let ran = false;
    const run = function () {
      if (ran) return;
      ran = true;
      queued = false;
      fn();
    };
    requestAnimationFrame(run);
    setTimeout(run, 100);
  };
}

function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (e) {
    // Storage unavailable or full: the earlier value stays.
  }
}
