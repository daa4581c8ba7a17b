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

function resultRow(index, row) {
  const tr = document.createElement('tr');
  const cells = [String(index + 1), textOf(row.kw), textOf(row.seed), textOf(row.source)];
  for (let c = 0; c < 4; c++) {
    const td = document.createElement('td');
    if (c === 1) td.className = 'kw';
    td.textContent = cells[c];
    tr.appendChild(td);
  }
  return tr;
}

function renderFoot(total, drawn) {
  setText('resultFootTip', total > drawn ? '已显示 ' + drawn + ' / 共 ' + total + ' 条' : '共 ' + total + ' 条');
  $('btnLoadMore').hidden = drawn >= total;
}

function renderResults() {
  const list = S.results;
  const total = list.length;
  const drawn = Math.min(total, S.displayLimit);
  const frag = document.createDocumentFragment();
  for (let i = 0; i < drawn; i++) frag.appendChild(resultRow(i, list[i]));
  $('resultBody').replaceChildren(frag);
  S.drawnList = list;
  S.drawnCount = drawn;
  renderFoot(total, drawn);
}

// The redraw for a live batch. The list only grows between redraws, so when
// the body already shows a prefix of it, appending the missing rows gives the
// same table as a full rebuild at a fraction of the cost.
function renderResultsLive() {
  const list = S.results;
  if (S.drawnList !== list || S.drawnCount > list.length) {
    renderResults();
    return;
  }
  const total = list.length;
  const drawn = Math.min(total, S.displayLimit);
  if (drawn > S.drawnCount) {
    const frag = document.createDocumentFragment();
    for (let i = S.drawnCount; i < drawn; i++) frag.appendChild(resultRow(i, list[i]));
    $('resultBody').appendChild(frag);
    S.drawnCount = drawn;
  }
  renderFoot(total, drawn);
}

function emptyResults() {
  S.results = [];
  S.displayLimit = PAGE_SIZE;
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
