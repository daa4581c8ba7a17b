// 蓝汐助手 page script: the result view: the table, paging, exports.

import { invoke } from './bridge.js';
import { PAGE_SIZE, ResultList, S } from './store.js';
import { $, numOr0, scrubStatus, setText, textOf, toast } from './helpers.js';
import { clearLog } from './log.js';
import { barCountText, countText, elapsedText, failuresText, queriedText, showCounter } from './paint.js';

/* ================================================================
 * Result view
 * ================================================================ */

export function updateStats(r) {
  if (!r) return;
  showCounter('statCount', countText(numOr0(r.count)));
  setText('statAvg', '平均 ' + numOr0(r.avg_len) + ' 字');
  showCounter('statErr', failuresText(numOr0(r.errors)));
}

// One row of the table, cloned from a built-once template: cheaper than
// building its elements one by one. The cells get their text through
// textContent, so their text nodes never get a script object of their own.
let ROW_TEMPLATE = null;

function resultRow(index, row) {
  if (ROW_TEMPLATE === null) {
    ROW_TEMPLATE = document.createElement('tr');
    for (let c = 0; c < 4; c++) {
      const td = document.createElement('td');
      if (c === 1) td.className = 'kw';
      ROW_TEMPLATE.appendChild(td);
    }
  }
  const tr = S.rowSpare.length > 0 ? S.rowSpare.pop() : ROW_TEMPLATE.cloneNode(true);
  let td = tr.firstChild;
  td.textContent = String(index + 1);
  td = td.nextSibling;
  td.textContent = textOf(row.kw);
  td = td.nextSibling;
  td.textContent = textOf(row.seed);
  td.nextSibling.textContent = textOf(row.source);
  return tr;
}

// Keeps up to a page of the rows `body` lets go, to be filled again.
function keepSpareRows(body) {
  for (const group of body.children) {
    for (const tr of group.children) {
      if (S.rowSpare.length >= PAGE_SIZE) return;
      S.rowSpare.push(tr);
    }
  }
}

function renderFoot(total, drawn) {
  setText('resultFootTip', total > drawn ? '已显示 ' + drawn + ' / 共 ' + total + ' 条' : '共 ' + total + ' 条');
  $('btnLoadMore').hidden = drawn >= total;
}

/* ---------- the table body ----------
 * The rows of the body stand in groups of ROWS_PER_GROUP (nested row groups),
 * and only the groups near the visible part of the scroll box are displayed;
 * two spacers stand in for the height of the others. The engine then looks at
 * a few hundred groups, not at every row drawn, whenever the table changes: a
 * click, a scroll or a view switch costs the rows it adds or brings into view,
 * whatever the number drawn. The rows share one height (their cells do not
 * wrap), measured once from the rows displayed, as is the head above them.
 */

const ROWS_PER_GROUP = 100;
const ROW_HEIGHT_GUESS = 34;

// Draws the first `drawn` entries of the list. When the body already shows a
// prefix of them (the list only grows until it is emptied, and the limit only
// grows until then), only the missing rows are built and appended: the table
// is the one a full replacement would give, at the cost of the rows added.
export function drawRows(drawn) {
  // the scroll box read before the table changes: a read after would lay
  // the page out inside the frame (an empty table needs no read)
  const view = drawn > 0 ? rowsView() : null;
  const list = S.results;
  const body = $('resultBody');
  const extend = S.drawnList === list && S.drawnCount <= drawn;
  let i = extend ? S.drawnCount : 0;
  if (drawn > i || !extend) {
    if (!extend) {
      keepSpareRows(body);
      body.replaceChildren();
      S.shownFrom = 0;
      S.shownTo = 0;
    }
    let group = i % ROWS_PER_GROUP !== 0 ? body.lastElementChild : null;
    const frag = document.createDocumentFragment();
    for (; i < drawn; i++) {
      if (i % ROWS_PER_GROUP === 0) {
        group = document.createElement('tbody');
        frag.appendChild(group);
      }
      group.appendChild(resultRow(i, list.at(i)));
    }
    body.appendChild(frag);
  }
  S.drawnList = list;
  S.drawnCount = drawn;
  placeRows(view);
}

// The table, its footer and the paging button, from the first `displayLimit`
// entries of the list.
export function renderResults() {
  // it draws the list as it stands: what batches left waiting is older
  S.pending.foot = false;
  S.pending.fillTo = -1;
  const total = S.results.length;
  const drawn = Math.min(total, S.displayLimit);
  drawRows(drawn);
  renderFoot(total, drawn);
}

export function showRowsInView() {
  placeRows(rowsView());
}

// The part of the table body the scroll box shows: {top, height} in pixels.
function rowsView() {
  const wrap = $('resultBody').closest('.result-wrap');
  const height = wrap.clientHeight;
  if (!S.headHeight && height > 0) S.headHeight = $('rowsAbove').offsetTop;
  return { top: Math.max(0, wrap.scrollTop - S.headHeight), height: height };
}

// Displays the row groups near `view` (null: the body is empty).
function placeRows(view) {
  const groups = $('resultBody').children;
  const n = view === null ? 0 : groups.length;
  const groupH = (S.rowHeight || ROW_HEIGHT_GUESS) * ROWS_PER_GROUP;
  // a hidden view has no size: then the first screen of rows, for its opening
  const viewH = view === null ? 0 : view.height;
  const top = view === null ? 0 : view.top;
  const from = Math.min(n, Math.floor(top / groupH));
  const to = Math.min(n, Math.floor((top + (viewH || 1000)) / groupH) + 1);
  for (let g = S.shownFrom; g < S.shownTo; g++) {
    if ((g < from || g >= to) && g < n) groups[g].classList.remove('on');
  }
  for (let g = from; g < to; g++) {
    if (g < S.shownFrom || g >= S.shownTo) groups[g].classList.add('on');
  }
  S.shownFrom = from;
  S.shownTo = to;
  const rowH = groupH / ROWS_PER_GROUP;
  $('rowsAbove').style.height = from * groupH + 'px';
  $('rowsBelow').style.height = Math.max(0, S.drawnCount - to * ROWS_PER_GROUP) * rowH + 'px';
  // the distance between row tops, from the second row shown on (the first
  // row of the table is a border thinner)
  const count = to > from ? (to - from - 1) * ROWS_PER_GROUP + groups[to - 1].childElementCount : 0;
  if (!S.rowHeight && count >= 3 && viewH > 0) {
    const second = groups[from].firstElementChild.nextElementSibling;
    const last = groups[to - 1].lastElementChild;
    const span = last.offsetTop - second.offsetTop;
    if (span > 0) {
      S.rowHeight = span / (count - 2);
      showRowsInView();
    }
  }
}

// Drops the page's list for a new, empty one.
function resetResults() {
  S.results.release();
  S.results = new ResultList();
  S.pending.fillTo = -1;
  S.displayLimit = PAGE_SIZE;
}

// After the back end was asked to empty its store: every counter shows what
// the store now holds. Idle that is nothing; a run going on keeps its store,
// so they show the run's figures, as its next tick would.
async function showStoreCounts() {
  let r;
  let st;
  try {
    [r, st] = await Promise.all([invoke('mine_stats'), invoke('mine_status')]);
  } catch (e) {
    return;
  }
  if (!r || !st) return;
  const count = numOr0(r.count);
  showCounter('navResultCount', String(count));
  showCounter('wbCount', barCountText(count));
  showCounter('wbQueue', queriedText(numOr0(st.done_keywords)));
  showCounter('wbElapsed', elapsedText(st.elapsed_ms));
  updateStats(r);
  if (count === 0) setText('statRule', '规则：—');
}

// The page's list and its log, emptied and drawn so.
export function emptyListAndLog() {
  resetResults();
  renderResults();
  clearLog();
}

function emptyResults() {
  emptyListAndLog();
  showStoreCounts();
}

// 清空结果 and 清理缓存 are one action (clear_cache is the back end's second
// name for mine_clear); each button only says its own words once it is done.
const CLEAR_BUTTONS = {
  btnResultClear: { command: 'mine_clear', toast: '结果已清空' },
  btnClearCache: {
    command: 'clear_cache',
    toast: '缓存已清理',
    tip: '已清理内存中的结果与日志（落盘文件不受影响）',
  },
};

export async function clearResults(event) {
  const button = CLEAR_BUTTONS[event.currentTarget.id];
  try {
    await invoke(button.command);
  } catch (e) {
    return;
  }
  emptyResults();
  if (button.tip) setText('cacheTip', button.tip);
  toast(button.toast);
}

export async function doExport(csv) {
  if (S.results.length === 0) {
    toast('还没有采集结果可导出');
    return;
  }
  try {
    const path = await invoke('mine_export', { dir: S.saveDir, csv: csv === true });
    toast('已导出：' + textOf(path), 2600);
  } catch (e) {
    toast(scrubStatus(e));
  }
}
