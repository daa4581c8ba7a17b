// 蓝汐助手 page script: the paint scheduler: the run's counters, the table
// fill and the log written at later frames, and the counters' live boxes.

import { S } from './store.js';
import { $, fmtDuration, frameJob, numOr0, setText } from './helpers.js';
import { updateSourceStats } from './sources.js';
import { flushLog, scrollLogToEnd } from './log.js';
import { otherRunHold, setRunState } from './run.js';
import { drawRows } from './results.js';

/* ================================================================
 * Paint scheduler
 * ================================================================
 *
 * Events can arrive many times a frame. What they change on the page waits
 * (the counters' texts in RUN_COUNTERS, the footer and the table fill in
 * S.pending, the log lines in S.logPending) and is written at a later frame
 * (paintLater), or at once where a run's counters are held or freed
 * (paintNow). A counter has one writer, showCounter, which drops what a tick
 * left waiting for it: a later write always wins.
 *
 * A frame that writes a text in the page's flow makes the engine repaint a
 * wide strip of the window, and two parts far apart everything between them
 * (about 18 ms of the web process and 9 ms of the window's own thread). So
 * each frame writes one part, the parts taking turns, and while a run streams
 * the counters write into boxes held at their size (setLiveText), which
 * repaint alone: the log is written about 15 times a second and each counter
 * about 5, instead of the whole window being repainted every frame.
 */

// The counters' texts: written by the ticks, and held at the start of a run
// for the largest values it can reach.
function runningText(count, max) { return '采集中\u2026 ' + count + '/' + max; }
export function barCountText(count) { return '已采集 ' + count + ' 条'; }
export function queriedText(done) { return '已查询 ' + done + ' 词'; }
export function elapsedText(ms) { return '用时 ' + fmtDuration(ms); }
export function countText(count) { return count + ' 条'; }
export function failuresText(errors) { return '失败 ' + errors + ' 次'; }

// The run's counters, one entry each: the element (`id`; `els` gives those a
// group holds at size for a run), the part of the window it is painted with
// (one part a frame, in the order of first appearance here), its text from a
// tick (`ofTick`; null leaves it), its widest text for the held run
// (`widest`; null: always plain text), and `paint`, which writes what waits
// when that is not simply its text. `waiting` is what waits for its part's
// turn. Adding a counter is adding an entry.
export const RUN_COUNTERS = [
  { id: 'navResultCount', part: 'navBadge',
    ofTick: function (st) { return String(numOr0(st.count)); },
    widest: function (run) { return String(run.max); } },
  { id: 'runState', part: 'viewHeads',
    ofTick: function (st) { return st.running === true ? runningText(numOr0(st.count), numOr0(st.max_count)) : null; },
    widest: function (run) { return runningText(run.max, run.max); },
    paint: function (text) { setRunState(text, 'running'); } },
  { id: 'statCount', part: 'viewHeads', ofTick: function (st) { return countText(numOr0(st.count)); }, widest: null },
  { id: 'statErr', part: 'viewHeads', ofTick: function (st) { return failuresText(numOr0(st.errors)); }, widest: null },
  { id: 'wbCount', part: 'bottomBar',
    ofTick: function (st) { return barCountText(numOr0(st.count)); },
    widest: function (run) { return barCountText(run.max); } },
  { id: 'wbQueue', part: 'bottomBar',
    ofTick: function (st) { return queriedText(numOr0(st.done_keywords)); },
    widest: function (run) { return queriedText(run.queried); } },
  { id: 'wbElapsed', part: 'bottomBar',
    ofTick: function (st) { return elapsedText(st.elapsed_ms); },
    widest: function () { return elapsedText(0); } },
  // a source's last reply, in three digits; what waits is a statistics reply
  { id: 'srcGrid', part: 'sourceBadges', ofTick: null,
    els: function (run) {
      return Array.prototype.filter.call($('srcGrid').querySelectorAll('.src-stat'), function (b) {
        return run.sources !== null && run.sources.indexOf(b.getAttribute('data-stat')) >= 0;
      });
    },
    widest: function () { return '000'; },
    paint: function (w) { updateSourceStats(w.reply); } },
];
for (const c of RUN_COUNTERS) c.waiting = null;

export function counter(id) {
  return RUN_COUNTERS.find(function (c) { return c.id === id; });
}

// The counter's widest text for the run held, or null.
export function heldWidest(c) {
  return S.heldRun === null || c.widest === null ? null : c.widest(S.heldRun);
}

// Writes a counter now. The one writer of each counter: what a tick left
// waiting for it is older, and dropped.
export function showCounter(id, text) {
  const c = counter(id);
  c.waiting = null;
  if (c.widest === null) setText(id, text);
  else setLiveText($(id), text, heldWidest(c));
}

// Each part writes what waits for it and says whether it wrote anything.
function counterPart(part) {
  return function () {
    let wrote = false;
    for (const c of RUN_COUNTERS) {
      if (c.part !== part || c.waiting === null) continue;
      const w = c.waiting;
      c.waiting = null;
      if (c.paint) c.paint(w);
      else showCounter(c.id, w);
      wrote = true;
    }
    return wrote;
  };
}

// Rows added to the table in one turn. A run's first rows stand in view and
// are laid out and painted in the frame that adds them: a turn of a hundred
// made that frame 50-80 ms long with the result view open. About a screen's
// rows keep it as short as the others.
const FILL_ROWS = 20;

const PAINT_PARTS = RUN_COUNTERS.map(function (c) { return c.part; }).filter(function (part, i, parts) {
  return parts.indexOf(part) === i;
}).map(counterPart).concat([
  function resultTable(p) {
    if (!p.foot) return false;
    // as the batches' own redraws would have left it: the table as of the
    // last batch that fitted within the limit, the footer as of the last batch
    p.foot = false;
    if (p.fillTo >= 0) {
      const from = S.drawnList === S.results ? S.drawnCount : 0;
      const to = Math.min(p.fillTo, S.results.length, from + FILL_ROWS);
      drawRows(to);
      $('btnLoadMore').hidden = true;
      if (to < Math.min(p.fillTo, S.results.length)) {
        p.foot = true;
        paintLater();
      } else {
        p.fillTo = -1;
      }
    }
    setText('resultFootTip', '共 ' + S.results.length + ' 条');
    return true;
  },
  function log() {   // last: LOG_PART below
    if (S.logPending.length === 0) return false;
    flushLog();
    return true;
  },
]);

// Frames go in fours: the log, a counter part, a rest, a counter part. Each
// write of the log costs its box's whole repaint, whatever number of lines
// it brings, so a fast run's log is written about 15 times a second and the
// counters' parts take turns about 30 times. A rest writes the log only
// while no counter waits, as when a line comes alone.
const LOG_PART = PAINT_PARTS.length - 1;
const PAINT_TURNS = 4;
let paintTurn = 0;
let frameTurn = 0;

// Writes everything that waits, at once.
function paintNow() {
  for (let i = 0; i < PAINT_PARTS.length; i++) PAINT_PARTS[i](S.pending);
}

// True while some part still waits for a frame.
export function paintWaiting() {
  return countersWaiting() || S.logPending.length > 0 || S.logScrollDue || S.holdDue || S.liveDue.size > 0;
}

// True while a counter part (the table's included) has something to write.
function countersWaiting() {
  return RUN_COUNTERS.some(function (c) { return c.waiting !== null; }) || S.pending.foot;
}

// One frame's share. First what reads the layout, while it is still the one
// the last frame drew (a read after a write would lay the page out inside
// the frame): the log's scroll and the live boxes' sizes. Then one part that
// has something to write. A run's counters held at its first event take a
// frame of their own.
function paintNextPart() {
  scrollLogToEnd();
  if (S.holdDue) {
    S.holdDue = false;
    holdCounters(otherRunHold());
    paintLater();
    return;
  }
  fitDueLiveBoxes();
  const p = S.pending;
  const turn = frameTurn;
  frameTurn = (frameTurn + 1) % PAINT_TURNS;
  let wrote = turn === 0 && PAINT_PARTS[LOG_PART](p);
  for (let k = 0; !wrote && turn !== 2 && k < LOG_PART; k++) {
    const i = (paintTurn + k) % LOG_PART;
    if (PAINT_PARTS[i](p)) {
      paintTurn = (i + 1) % LOG_PART;
      wrote = true;
    }
  }
  if (!wrote && !countersWaiting()) PAINT_PARTS[LOG_PART](p);
  if (paintWaiting()) paintLater();
}

export const paintLater = frameJob(paintNextPart);

// The counters are held at size for `run` ({max, queried, sources}: its
// limit, the most keywords it can query, its sources or null), or go back
// to their plain texts (null). What waits is written first: a run's last
// tick shows at once at its end.
export function holdCountersFor(run) {
  paintNow();
  holdCounters(run);
}

function holdCounters(run) {
  S.holdDue = false;
  S.liveDue.clear();
  freeLiveTexts();
  S.heldRun = run;
  holdRunCounters();
}

// The counters are held for the run the page did not start at the next
// frame, in a frame of their own: at its first event that frame has the
// run's first results to draw too.
export function holdCountersLater() {
  S.holdDue = true;
  paintLater();
}

// Sizes the counters shown for the largest texts the held run can give them.
function holdRunCounters() {
  const run = S.heldRun;
  if (run === null) return;
  const held = [];
  for (const c of RUN_COUNTERS) {
    if (c.widest === null) continue;
    const els = c.els ? c.els(run) : [$(c.id)];
    for (let i = 0; i < els.length; i++) held.push([els[i], c.widest(run)]);
  }
  holdLiveTexts(held);
}

/* ---------- live boxes ---------- */

// Writes a counter that changes many times a second while results stream in.
// A new text in the page's flow makes the engine lay out and repaint most of
// the window. Here the text stands in a box of its own (.live), and the box
// and its element are held at their size, clipping: the engine then lays out
// and repaints that box alone. holdLiveTexts sizes the box at the run's start
// for `widest`, the widest text the run will write there; one not shown then
// is written as plain text, and sized the same way at its first write once
// shown. A box takes a new size only when a text no longer fits, with half a
// character to spare. freeLiveTexts gives every element back its plain text.
// While no run's counters are held the text is written as it is. Whether a
// text fits, and the size of a box made at a first write, wait for the next
// frame's start (fitDueLiveBoxes): there the layout is read before anything
// is written.
export function setLiveText(el, text, widest) {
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
    S.liveDue.set(el, widest || t);
  } else {
    if (box.textContent === t) return;
    box.textContent = t;
    if (!S.liveDue.has(el)) S.liveDue.set(el, null);
  }
  paintLater();
}

// The boxes written since the last frame: those that no longer fit take a
// new size, and elements first written while held get their box. Every read
// comes before the first write.
function fitDueLiveBoxes() {
  if (S.liveDue.size === 0) return;
  const due = S.liveDue;
  S.liveDue = new Map();
  if (S.heldRun === null) return;
  const fresh = [];
  const grown = [];
  due.forEach(function (widest, el) {
    const box = liveBoxOf(el);
    if (box === null) fresh.push([el, widest === null ? el.textContent : widest]);
    else if (box.style.width === '' || liveBoxOverflows(box)) grown.push([el, box, box.textContent]);
  });
  fitLiveBoxes(grown);
  holdLiveTexts(fresh);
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
