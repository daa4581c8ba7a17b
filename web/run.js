// 蓝汐助手 page script: a run: its start and stop, and the live display of its events.

import { invoke } from './bridge.js';
import { LOG_PER_BATCH, S } from './store.js';
import { $, afterNextFrame, lines, numOr0, scrubStatus, setText, settingDefault, textOf, toast } from './helpers.js';
import { switchWorkView } from './views.js';
import { saveUiSettings } from './settings.js';
import { checkedSources, refreshSourceStats } from './sources.js';
import { addLog } from './log.js';
import { holdCountersFor, holdCountersLater, paintLater, RUN_COUNTERS, showCounter } from './paint.js';
import { emptyListAndLog, renderResults, updateStats } from './results.js';

/* ================================================================
 * Run
 * ================================================================ */

// The whole number at the start of a field's text, or null.
function fieldNumber(id) {
  const m = /^\s*([+-]?\d+)/.exec($(id).value);
  return m ? parseInt(m[1], 10) : null;
}

export function buildMineConfig(keywords, sources) {
  const n = function (id, whenNone, low, high) {
    let v = fieldNumber(id);
    if (v === null || v === 0) return whenNone;
    if (v < low) v = low;
    if (high !== undefined && v > high) v = high;
    return v;
  };
  return {
    keywords: keywords,
    sources: sources,
    delay_ms: n('delayInput', 0, 0),
    max_count: n('maxInput', settingDefault('max_count'), 1),
    concurrency: n('concInput', settingDefault('concurrency'), 1, 16),
    require_contains: $('requireInput').checked,
    banned: lines($('bannedInput').value),
    min_len: n('minLen', settingDefault('min_len'), 1),
    max_len: n('maxLen', settingDefault('max_len'), 1),
    save_dir: S.saveDir,
    write_file: $('writeFileChk').checked,
  };
}

function ruleSummary(cfg) {
  return [
    cfg.require_contains ? '必须含原词' : '不限原词',
    '长度 ' + cfg.min_len + '-' + cfg.max_len,
    '过滤词 ' + (cfg.banned ? cfg.banned.length : 0) + ' 个',
  ].join(' \u00b7 ');
}

export function setRunState(text, state) {
  showCounter('runState', text);
  setRunStateClass(state);
}

function setRunStateClass(state) {
  const el = $('runState');
  const cls = state ? 'runstate ' + state : 'runstate';
  if (el.className !== cls) el.className = cls;
}

export async function startMining() {
  if (S.running) return;
  const keywords = lines($('kwInput').value);
  if (keywords.length === 0) {
    toast('请先输入关键词（一行一个）');
    switchWorkView('collect');
    return;
  }
  const sources = checkedSources();
  if (sources.length === 0) {
    toast('请至少勾选一个数据来源');
    return;
  }
  const cfg = buildMineConfig(keywords, sources);
  // The counters are held before the run can send anything: sizing them
  // costs a layout and a repaint of the window, which the first results
  // would otherwise wait for.
  S.running = true;
  S.asking = true;
  holdCountersFor({ max: cfg.max_count, queried: cfg.max_count + keywords.length, sources: sources });
  try {
    // The frame that draws the counters' new sizes is over before the run
    // begins, so that the run's first frame does not draw them as well.
    await afterNextFrame();
    // The shell answers mine_start before it delivers any event of the run:
    // the answer and the events reach the page in order over one channel, so
    // emptying the list and the log below never drops a result of this run,
    // and every event before the answer is another run's.
    await invoke('mine_start', { cfg: cfg });
  } catch (e) {
    S.running = false;
    S.asking = false;
    holdCountersFor(otherRunHold());
    toast(scrubStatus(e));
    return;
  }
  S.asking = false;
  saveUiSettings();
  $('btnStart').disabled = true;
  $('btnStop').disabled = false;
  setRunState('采集中\u2026', 'running');
  showRunBegun();
  addLog('系统', '开始采集', '共 ' + keywords.length + ' 个种子词 / ' + sources.length + ' 个来源');
  addLog('系统', '过滤规则', ruleSummary(cfg));
  setText('statRule', '规则：' + (cfg.require_contains ? '必须含原词' : '不限原词'));
}

// A run begins on the page, its own or another: its list, its log and its
// status line start empty.
function showRunBegun() {
  emptyListAndLog();
  showRunFile();
}

// What a run the page did not start is held at: its limit once a tick has
// told it, the keywords queried a digit wider (its seeds are unknown; a
// longer text only makes its box grow once); its sources are unknown too, so
// a badge is sized at its first write.
export function otherRunHold() {
  const o = S.otherRun;
  return o === null || o.max === null ? null : { max: o.max, queried: o.max * 10, sources: null };
}

export function stopMining() {
  invoke('mine_stop').catch(function () {});
  $('btnStop').disabled = true;
  setRunState('正在停止\u2026', '');
}

/* ---------- events ---------- */

// Whether a run's event (a running tick, or a batch) is drawn. The page's
// own run is on from its start's answer to its end. Any other run's first
// event (the watch folder's run, or one begun before the page loaded)
// empties the list and the log, as the page's own start does, so the list
// holds the store's current run; at its first tick, which brings its limit,
// its counters are held at size. The back end takes a start once the run
// before has ended, while that run's last events and its end may still wait
// to be delivered: what comes of a run still shown when the page's start was
// taken is not drawn, since the store now holds the page's run.
function noteRunEvent(st) {
  if (S.running && !S.asking) return S.otherRun === null;
  if (S.otherRun === null) {
    S.otherRun = { max: null };
    showRunBegun();
  }
  if (st === null) return true;
  S.otherRun.max = numOr0(st.max_count);
  if (S.heldRun === null && !S.holdDue) holdCountersLater();
  return true;
}

export function onMineTick(st) {
  if (!st) return;
  if (st.running === true && !noteRunEvent(st)) return;
  for (const c of RUN_COUNTERS) {
    if (c.ofTick) c.waiting = c.ofTick(st);
  }
  paintLater();
  if (st.running === true) {
    S.statTick = (S.statTick || 0) + 1;
    if (S.statTick % 3 === 0) refreshSourceStats();
  }
}

export function onMineBatch(payload) {
  const items = payload && Array.isArray(payload.items) ? payload.items : [];
  if (items.length === 0) return;
  if (!noteRunEvent(null)) return;
  const results = S.results;
  results.pushBatch(items);
  logWriteError(textOf(payload.write_error));   // as it happens, even when quiet
  if (S.quiet) return;
  for (let i = Math.max(0, items.length - LOG_PER_BATCH); i < items.length; i++) {
    const it = Array.isArray(items[i]) ? items[i] : [];
    addLog(it[0], it[1], it[2]);
  }
  S.pending.foot = true;
  // The first page of rows fills from whatever the list holds, however many
  // results a batch brings; past it the rows drawn stay until a redraw.
  const fill = Math.min(results.length, S.displayLimit);
  if (S.drawnList !== results || S.drawnCount < fill) S.pending.fillTo = fill;
  paintLater();
}

// The status line speaks of this run's file only: empty at the start of any
// run, the page's own or another, and when the run could not create its
// file, why (said in the log too).
async function showRunFile() {
  S.writeErrorLogged = false;
  setSaveLine('', '');
  let st;
  try {
    st = await invoke('mine_status');
  } catch (e) {
    return;
  }
  if (!S.running && S.otherRun === null) return;   // already over: its end said it all
  const saveError = textOf(st && st.save_error);
  if (saveError === '') return;
  logWriteError(saveError);
  setSaveLine('未保存：' + saveError, '');
}

function setSaveLine(text, path) {
  const el = $('wbSave');
  el.textContent = text;
  el.title = path;
}

// The run's file could not be created, or stopped at a failed write: the log
// says so once a run.
function logWriteError(text) {
  if (text === '' || S.writeErrorLogged) return;
  S.writeErrorLogged = true;
  addLog('系统', '', text);
}

export async function onMineDone(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  if (S.running && !S.asking && S.otherRun !== null) {
    S.otherRun = null;   // the end of the run before the page's own (see noteRunEvent)
    return;
  }
  // While the page's start waits for its answer, the end is another run's:
  // the page's own run keeps its counters held.
  if (S.running && !S.asking) S.running = false;
  else S.otherRun = null;
  if (!S.asking) holdCountersFor(null);
  $('btnStart').disabled = false;
  $('btnStop').disabled = true;
  const reason = textOf(p.reason) || '完成';
  setRunState(reason, 'done');
  addLog('系统', '采集结束', numOr0(p.count) + ' 条（' + reason + '）');
  const savePath = textOf(p.save_path);
  // Lines that failed to be written are missing from the file: it is not saved in full.
  const writeError = textOf(p.write_error);
  const saveError = textOf(p.save_error);   // the run asked for a file and has none
  logWriteError(saveError !== '' ? saveError : writeError);
  S.writeErrorLogged = false;
  if (saveError !== '') {
    setSaveLine('未保存：' + saveError, '');
  } else if (savePath !== '') {
    setSaveLine(writeError !== '' ? '未保存完整：' + savePath + '（' + writeError + '）' : '已保存：' + savePath, savePath);
  }
  try {
    updateStats(await invoke('mine_stats'));
  } catch (e) {
    // Statistics stay as they were.
  }
  refreshSourceStats();
  renderResults();
}
