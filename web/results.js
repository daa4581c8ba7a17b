// 蓝汐助手 page script: the result view: the table, paging, exports.
'use strict';

/* ================================================================
 * Result view
 * ================================================================ */

function updateStats(r) {
  if (!r) return;
  setText('statCount', numOr0(r.count) + ' 条');
  setText('statAvg', '平均 ' + numOr0(r.avg_len) + ' 字');
  setText('statErr', '失败 ' + numOr0(r.errors) + ' 次');
}

// One row of the table, cloned from a built-once template: cheaper than
// building its five elements one by one.
let ROW_TEMPLATE = null;

function resultRow(index, row) {
  if (ROW_TEMPLATE === null) {
    ROW_TEMPLATE = document.createElement('tr');
    for (let c = 0; c < 4; c++) {
      const td = document.createElement('td');
      if (c === 1) td.className = 'kw';
      td.appendChild(document.createTextNode(''));
      ROW_TEMPLATE.appendChild(td);
    }
  }
  const tr = ROW_TEMPLATE.cloneNode(true);
  let td = tr.firstChild;
  td.firstChild.data = String(index + 1);
  td = td.nextSibling;
  td.firstChild.data = textOf(row.kw);
  td = td.nextSibling;
  td.firstChild.data = textOf(row.seed);
  td.nextSibling.firstChild.data = textOf(row.source);
  return tr;
}

function renderFoot(total, drawn) {
  setText('resultFootTip', total > drawn ? '已显示 ' + drawn + ' / 共 ' + total + ' 条' : '共 ' + total + ' 条');
  $('btnLoadMore').hidden = drawn >= total;
}

// Draws the first `drawn` entries of the list. When the body already shows a
// prefix of them (the list only grows until it is emptied, and the limit only
// grows until then), only the missing rows are built and appended: the table
// is the one a full replacement would give, at the cost of the rows added
// instead of the rows shown.
function drawRows(drawn) {
  const list = S.results;
  const body = $('resultBody');
  const extend = S.drawnList === list && S.drawnCount <= drawn;
  const from = extend ? S.drawnCount : 0;
  if (drawn > from || !extend) {
    if (!extend) {
      S.rowEls = [];
      S.shownFrom = 0;
      S.shownTo = 0;
    }
    const frag = document.createDocumentFragment();
    for (let i = from; i < drawn; i++) {
      const tr = resultRow(i, list[i]);
      S.rowEls.push(tr);
      frag.appendChild(tr);
    }
    if (extend) body.appendChild(frag);
    else body.replaceChildren(frag);
  }
  S.drawnList = list;
  S.drawnCount = drawn;
  showRowsInView();
}

// The table, its footer and the paging button, from the first `displayLimit`
// entries of the list.
function renderResults() {
  const total = S.results.length;
  const drawn = Math.min(total, S.displayLimit);
  drawRows(drawn);
  renderFoot(total, drawn);
}

/* ---------- rows in view ----------
 * Only the rows near the visible part of the scroll box are displayed, so a
 * layout, a scroll or a view switch costs the rows on screen, whatever the
 * number drawn. The rows share one height (their cells do not wrap), measured
 * once from the rows displayed, as is the height of the head above them.
 */

const ROW_OVERSCAN = 30;
const ROW_HEIGHT_GUESS = 34;

function showRowsInView() {
  const rows = S.rowEls;
  const n = rows.length;
  const wrap = $('resultBody').closest('.result-wrap');
  const h = S.rowHeight || ROW_HEIGHT_GUESS;
  // a hidden view has no size: then the first screen of rows, for its opening
  const viewH = wrap.clientHeight || 1000;
  if (!S.headHeight && viewH !== 1000) S.headHeight = $('rowsAbove').offsetTop;
  const top = Math.max(0, wrap.scrollTop - S.headHeight);
  const from = Math.min(n, Math.max(0, Math.floor(top / h) - ROW_OVERSCAN));
  const to = Math.min(n, Math.ceil((top + viewH) / h) + ROW_OVERSCAN);
  for (let i = S.shownFrom; i < S.shownTo; i++) {
    if (i < from || i >= to) rows[i].classList.remove('on');
  }
  for (let i = from; i < to; i++) {
    if (i < S.shownFrom || i >= S.shownTo) rows[i].classList.add('on');
  }
  S.shownFrom = from;
  S.shownTo = to;
  $('rowsAbove').style.height = from * h + 'px';
  $('rowsBelow').style.height = (n - to) * h + 'px';
  if (!S.rowHeight && to > from && wrap.clientHeight > 0) {
    const span = rows[to - 1].offsetTop + rows[to - 1].offsetHeight - rows[from].offsetTop;
    if (span > 0) {
      S.rowHeight = span / (to - from);
      showRowsInView();
    }
  }
}

// Drops the page's list (and every text kept for it) for a new, empty one.
function resetResults() {
  S.results = [];
  S.pending.fillTo = -1;
  S.sharedTexts = new Map();
  S.displayLimit = PAGE_SIZE;
}

function emptyResults() {
  resetResults();
  renderResults();
  clearLog();
}

async function clearResults() {
  try {
    await invoke('mine_clear');
  } catch (e) {
    return;
  }
  emptyResults();
  toast('结果已清空');
}

async function clearCache() {
  try {
    await invoke('clear_cache');
  } catch (e) {
    return;
  }
  emptyResults();
  setText('cacheTip', '已清理内存中的结果与日志（落盘文件不受影响）');
  toast('缓存已清理');
}

async function doExport(csv) {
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
