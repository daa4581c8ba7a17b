// 蓝汐助手 page script: small helpers of every view: DOM, text, toasts, frames.

import { errorText } from './bridge.js';
import { PAGE_DEFAULTS, S, SERVER_WORD, TOAST_MS } from './store.js';

/* ================================================================
 * Small helpers
 * ================================================================ */

export function $(id) {
  return document.getElementById(id);
}

// Writes only a changed text: an unchanged one would still cost a layout.
export function setText(id, text) {
  const el = $(id);
  const t = String(text);
  if (el && el.textContent !== t) el.textContent = t;
}

export function textOf(v) {
  return v === undefined || v === null ? '' : String(v);
}

// The back end's default of a setting (app_info), else the page's own.
export function settingDefault(key) {
  const d = S.info.defaults && typeof S.info.defaults === 'object' ? S.info.defaults : {};
  const v = d[key];
  return v === undefined || v === null ? PAGE_DEFAULTS[key] : v;
}

export function numOr0(v) {
  return v === undefined || v === null ? 0 : v;
}

// Unicode White_Space plus U+FEFF (String.prototype.trim misses U+0085).
const WS_EDGES = /^[\s\u0085]+|[\s\u0085]+$/g;

export function trimText(t) {
  return textOf(t).replace(WS_EDGES, '');
}

export function pad2(n) {
  return n < 10 ? '0' + n : String(n);
}

export function lines(text) {
  const parts = textOf(text).split('\n');
  const out = [];
  for (let i = 0; i < parts.length; i++) {
    const p = trimText(parts[i]);
    if (p !== '') out.push(p);
  }
  return out;
}

export function fmtDuration(ms) {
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

export function scrubStatus(err) {
  const t = errorText(err);
  if (t === '') return '';
  return t.replace(URL_RE, SERVER_WORD).replace(IPV4_RE, '服务器');
}

export function toast(message, duration) {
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
export function frameJob(fn) {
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

// Settles once the next frame has been drawn (or after the timer, for a page
// whose frames are throttled).
export function afterNextFrame() {
  return new Promise(function (resolve) {
    frameJob(function () {
      const channel = new MessageChannel();
      channel.port1.onmessage = function () { resolve(); };
      channel.port2.postMessage(0);
    })();
  });
}

export function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

export function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (e) {
    // Storage unavailable or full: the earlier value stays.
  }
}
