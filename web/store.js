// 蓝汐助手 page script: constants and the one state object of the page.
'use strict';

/* ================================================================
 * State
 * ================================================================ */

const SET_KEY = 'lx_mine_settings_v2';
const SIDE_KEY = 'lx_sidebar_collapsed_v2';
const PAGE_SIZE = 500;
const LOG_MAX = 400;
const LOG_PER_BATCH = 8;
const TOAST_MS = 1900;
const IDLE_POLL_MS = 5000;
const SAVE_DEBOUNCE_MS = 400;
const SERVER_WORD = '服务器';

const DEFAULT_BANNED = ['成人', '色情', '棋牌', 'QQ', '微信', 'V信', 'VX', 'qq', 'Qq', 'qQ', 'vx'];

const IDLE_OFF_TEXT =
  '未启用。打开后每 5 秒扫一次该目录里的 *.txt（一行一个关键词），' +
  '有新文件就用「上一次的采集配置」自动采集，采完把文件移进目录下的「已完成」。' +
  '\n此模式主要兼容墨瓦软件出品的配套软件，普通用户不用配置这个选项。';

// The settings' defaults where app_info names none.
const PAGE_DEFAULTS = { delay_ms: 300, max_count: 2000, concurrency: 6, min_len: 2, max_len: 40 };

// The page's copy of the results, kept in a few typed arrays that outlive
// the runs: each word's UTF-16 units back to back, where each word ends, and
// the place of its seed and its source in the run's lists of distinct ones.
// Emptied, the list keeps its arrays for the next run, so run after run (the
// watch folder's, for days) allocates next to nothing that lives past a
// batch: what a run left behind would otherwise wait, run after run, for a
// full collection. Arrays grown past KEEP_RESULTS are let go at the clear.
// `at(i)` gives the i-th entry as a ResultRow.
const KEEP_RESULTS = 1 << 16;
const KEEP_UNITS = 16 * KEEP_RESULTS;
const FIRST_RESULTS = 1 << 12;
const FIRST_UNITS = 16 * FIRST_RESULTS;

class ResultList {
  constructor() {
    this.units = new Uint16Array(FIRST_UNITS);
    this.placesFor(FIRST_RESULTS);
    this.seeds = [];
    this.seedPlace = new Map();
    this.sources = [];
    this.sourcePlace = new Map();
    this.length = 0;
    this.used = 0;     // the units taken
    this.era = 0;      // counts the clears: what was drawn of an earlier one is gone
  }

  clear() {
    if (this.units.length > KEEP_UNITS) this.units = new Uint16Array(FIRST_UNITS);
    if (this.ends.length > KEEP_RESULTS) this.placesFor(FIRST_RESULTS);
    this.seeds = [];
    this.seedPlace.clear();
    this.sources = [];
    this.sourcePlace.clear();
    this.length = 0;
    this.used = 0;
    this.era++;
  }

  // items: [source, keyword, word] triples (anything else counts as empty texts)
  pushBatch(items) {
    const n = items.length;
    if (n === 0) return;
    this.roomFor(n, 0);
    let at = this.length;
    let used = this.used;
    for (let i = 0; i < n; i++, at++) {
      const it = Array.isArray(items[i]) ? items[i] : [];
      const word = textOf(it[2]);
      const len = word.length;
      if (used + len > this.units.length) this.roomFor(0, used + len);
      const units = this.units;
      for (let k = 0; k < len; k++) units[used + k] = word.charCodeAt(k);
      used += len;
      this.ends[at] = used;
      this.seedOf[at] = placeIn(this.seeds, this.seedPlace, textOf(it[1]));
      this.sourceOf[at] = placeIn(this.sources, this.sourcePlace, textOf(it[0]));
    }
    this.length = at;
    this.used = used;
  }

  // New, empty arrays of the words' ends, seeds and sources, for `size` results.
  placesFor(size) {
    this.ends = new Uint32Array(size);
    this.seedOf = new Uint32Array(size);
    this.sourceOf = new Uint32Array(size);
  }

  // Grows the arrays for `results` more results and `units` units in all.
  roomFor(results, units) {
    const need = this.length + results;
    if (need > this.ends.length) {
      let size = this.ends.length * 2;
      while (size < need) size *= 2;
      this.ends = grown(this.ends, size);
      this.seedOf = grown(this.seedOf, size);
      this.sourceOf = grown(this.sourceOf, size);
    }
    if (units > this.units.length) {
      let size = this.units.length * 2;
      while (size < units) size *= 2;
      this.units = grown(this.units, size);
    }
  }

  at(i) {
    return {
      kw: unitsText(this.units, i === 0 ? 0 : this.ends[i - 1], this.ends[i]),
      seed: this.seeds[this.seedOf[i]],
      source: this.sources[this.sourceOf[i]],
    };
  }
}

// A typed array of `size` elements that begins with `array`.
function grown(array, size) {
  const bigger = new array.constructor(size);
  bigger.set(array);
  return bigger;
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

const S = {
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
  // The elements of the log lines and table rows let go at the last clear,
  // to be filled again: each run then writes into the run before's instead
  // of leaving hundreds of them, with their script objects, for the
  // collector's rare full collection, run after run.
  logSpare: [],
  rowSpare: [],
  // what the batches left to write at a later frame: the footer and the
  // table fill (the counters' texts wait in RUN_COUNTERS)
  pending: { foot: false, fillTo: -1 },
  // what the result table body shows: the first `drawnCount` entries of the
  // list as it stood in its era `drawnEra`
  drawnEra: -1,
  drawnCount: 0,
  // the range of the table body's row groups displayed
  shownFrom: 0,
  shownTo: 0,
  // the heights of one row and of the table head, once measured
  rowHeight: 0,
  headHeight: 0,
};

S.results = new ResultList();
