// 蓝汐助手 page script: constants and the one state object of the page.

import { textOf } from './helpers.js';

/* ================================================================
 * State
 * ================================================================ */

export const SET_KEY = 'lx_mine_settings_v2';
export const SIDE_KEY = 'lx_sidebar_collapsed_v2';
export const PAGE_SIZE = 500;
export const LOG_MAX = 400;
export const LOG_PER_BATCH = 8;
export const TOAST_MS = 1900;
export const IDLE_POLL_MS = 5000;
export const SAVE_DEBOUNCE_MS = 400;
export const SERVER_WORD = '服务器';

export const DEFAULT_BANNED = ['成人', '色情', '棋牌', 'QQ', '微信', 'V信', 'VX', 'qq', 'Qq', 'qQ', 'vx'];

export const IDLE_OFF_TEXT =
  '未启用。打开后每 5 秒扫一次该目录里的 *.txt（一行一个关键词），' +
  '有新文件就用「上一次的采集配置」自动采集，采完把文件移进目录下的「已完成」。' +
  '\n此模式主要兼容墨瓦软件出品的配套软件，普通用户不用配置这个选项。';

// The settings' defaults where app_info names none.
export const PAGE_DEFAULTS = { delay_ms: 300, max_count: 2000, concurrency: 6, min_len: 2, max_len: 40 };

// The page's copy of the results, in chunks of a few typed arrays: each
// word's UTF-16 units back to back, where each word ends, and the place of
// its seed and its source in the list's distinct ones. A result costs
// little more than its characters, and the collector sees a few objects per
// chunk rather than several per result. A dropped list hands its chunks back
// (SPARE_CHUNKS of them are kept) and the next run fills them again: run
// after run, as the watch folder runs for days, leaves next to nothing of its
// results to wait for the collector's rare full collection.
// `at(i)` gives the i-th entry as a ResultRow.
const CHUNK_RESULTS = 1 << 13;
const CHUNK_UNITS = 16 * CHUNK_RESULTS;
const SPARE_CHUNKS = 4;
const spareChunks = [];

// A chunk whose words have room for `units` UTF-16 units.
function takeChunk(units) {
  if (units <= CHUNK_UNITS && spareChunks.length > 0) return spareChunks.pop();
  return {
    first: 0,     // the list's index of its first result
    length: 0,
    used: 0,      // the units taken
    units: new Uint16Array(Math.max(units, CHUNK_UNITS)),
    ends: new Uint32Array(CHUNK_RESULTS),
    seedOf: new Uint32Array(CHUNK_RESULTS),
    sourceOf: new Uint32Array(CHUNK_RESULTS),
  };
}

export class ResultList {
  constructor() {
    this.length = 0;
    this.chunks = [];
    this.seeds = [];
    this.seedPlace = new Map();
    this.sources = [];
    this.sourcePlace = new Map();
  }

  // items: [source, keyword, word] triples (anything else counts as empty texts)
  pushBatch(items) {
    const n = items.length;
    let c = this.chunks.length > 0 ? this.chunks[this.chunks.length - 1] : null;
    for (let i = 0; i < n; i++) {
      const it = Array.isArray(items[i]) ? items[i] : [];
      const word = textOf(it[2]);
      const len = word.length;
      if (c === null || c.length === CHUNK_RESULTS || c.used + len > c.units.length) {
        c = takeChunk(len);
        c.first = this.length;
        this.chunks.push(c);
      }
      const units = c.units;
      let used = c.used;
      for (let k = 0; k < len; k++) units[used + k] = word.charCodeAt(k);
      used += len;
      c.used = used;
      c.ends[c.length] = used;
      c.seedOf[c.length] = placeIn(this.seeds, this.seedPlace, textOf(it[1]));
      c.sourceOf[c.length] = placeIn(this.sources, this.sourcePlace, textOf(it[0]));
      c.length++;
      this.length++;
    }
  }

  at(i) {
    const chunks = this.chunks;
    let lo = 0;
    let hi = chunks.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (chunks[mid].first <= i) lo = mid;
      else hi = mid - 1;
    }
    const c = chunks[lo];
    const j = i - c.first;
    return {
      kw: unitsText(c.units, j === 0 ? 0 : c.ends[j - 1], c.ends[j]),
      seed: this.seeds[c.seedOf[j]],
      source: this.sources[c.sourceOf[j]],
    };
  }

  // Hands the chunks back for the next list; this one is empty after it.
  release() {
    for (const c of this.chunks) {
      if (spareChunks.length >= SPARE_CHUNKS || c.units.length !== CHUNK_UNITS) continue;
      c.length = 0;
      c.used = 0;
      spareChunks.push(c);
    }
    this.chunks = [];
    this.length = 0;
  }
}

// The text of UTF-16 units [from, to) of `units`, in pieces the argument
// list of fromCharCode takes.
function unitsText(units, from, to) {
  const PIECE = 4096;
  let text = '';
  for (let at = from; at < to; at += PIECE) {
    text += String.fromCharCode.apply(null, units.subarray(at, Math.min(to, at + PIECE)));
  }
  return text;
}

// The place of `text` in `list` (its places in `places`), added when missing.
function placeIn(list, places, text) {
  const at = places.get(text);
  if (at !== undefined) return at;
  places.set(text, list.length);
  list.push(text);
  return list.length - 1;
}

export const S = {
  info: {},
  sources: [],
  results: null,   // a ResultList, made below
  displayLimit: PAGE_SIZE,
  // the page's own run: from its start's click to that run's end
  running: false,
  // the page's start waits for its answer: no event yet can be its run's
  asking: false,
  // a run the page did not start (the watch folder's, or one begun before the
  // page loaded), shown from its first event to its end: {max}, its limit
  // from its ticks (null before the first). When the page's own start is
  // taken while one is shown, that run has ended and the rest of it, up to
  // its end, is still on its way.
  otherRun: null,
  // the run the counters are held at size for ({max, queried, sources}), or null
  heldRun: null,
  // the counters are to be held for the run the page did not start, at the next frame
  holdDue: false,
  // live boxes written since the last frame, to be fitted at the next one:
  // element -> the widest text for a box still to make, or null
  liveDue: new Map(),
  quiet: false,
  // the run's write failure is in the log already
  writeErrorLogged: false,
  saveDir: '',
  // the timers of the toast and of the deferred settings save
  toastTimer: null,
  saveTimer: null,
  // log lines waiting, as plain data, for the next frame
  logPending: [],
  // the lines the log box holds
  logLines: 0,
  // lines were written: the log scrolls to its end at the next frame
  logScrollDue: false,
  // The elements of the log lines and table rows let go at the last clear,
  // to be filled again: each run then writes into the run before's instead
  // of leaving hundreds of them, with their script objects, for the
  // collector's rare full collection, run after run.
  logSpare: [],
  rowSpare: [],
  // what the batches left to write at a later frame: the footer and the
  // table fill (the counters' texts wait in RUN_COUNTERS)
  pending: { foot: false, fillTo: -1 },
  // what the result table body shows: the first `drawnCount` entries of `drawnList`
  drawnList: null,
  drawnCount: 0,
  // the range of the table body's row groups displayed
  shownFrom: 0,
  shownTo: 0,
  // the heights of one row and of the table head, once measured
  rowHeight: 0,
  headHeight: 0,
};

S.results = new ResultList();
