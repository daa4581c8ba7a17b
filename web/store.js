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

// The page's copy of the results. Per batch, its words stand in one text and
// each result keeps only where its word ends there and which of the batch's
// few distinct seeds and sources it has: a result costs little more than its
// characters, and the collector sees a handful of objects per batch rather
// than several per result. `at(i)` gives the i-th entry as a ResultRow.
class ResultList {
  constructor() {
    this.length = 0;
    this.batches = [];
    this.firsts = [];   // the index of each batch's first result
  }

  // items: [source, keyword, word] triples
  pushBatch(items) {
    const n = items.length;
    if (n === 0) return;
    const words = new Array(n);
    const ends = new Uint32Array(n);
    const seedOf = new Uint32Array(n);
    const sourceOf = new Uint32Array(n);
    const seeds = [];
    const sources = [];
    let end = 0;
    for (let i = 0; i < n; i++) {
      const it = items[i];
      words[i] = textOf(it[2]);
      end += words[i].length;
      ends[i] = end;
      seedOf[i] = indexIn(seeds, textOf(it[1]));
      sourceOf[i] = indexIn(sources, textOf(it[0]));
    }
    this.batches.push({ text: words.join(''), ends: ends, seedOf: seedOf, sourceOf: sourceOf, seeds: seeds, sources: sources });
    this.firsts.push(this.length);
    this.length += n;
  }

  at(i) {
    const firsts = this.firsts;
    let lo = 0;
    let hi = firsts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (firsts[mid] <= i) lo = mid;
      else hi = mid - 1;
    }
    const b = this.batches[lo];
    const j = i - firsts[lo];
    return {
      kw: b.text.slice(j === 0 ? 0 : b.ends[j - 1], b.ends[j]),
      seed: b.seeds[b.seedOf[j]],
      source: b.sources[b.sourceOf[j]],
    };
  }
}

// The place of `text` in the short list `list`, added when missing.
function indexIn(list, text) {
  const at = list.indexOf(text);
  if (at >= 0) return at;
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
