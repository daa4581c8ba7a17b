// 蓝汐助手 page script: the collection view: sources, the run, its log and badges, the save folder.
'use strict';

/* ================================================================
 * Collection view
 * ================================================================ */

function updateKwCount() {
  setText('kwCount', lines($('kwInput').value).length + ' 个关键词');
}

async function importKeywords() {
  let r;
  try {
    r = await invoke('pick_keyword_file');
  } catch (e) {
    toast(scrubStatus(e));
    return;
  }
  if (!r || r.ok !== true) {
    if (r && r.msg) toast(scrubStatus(r.msg));
    return;
  }
  const list = lines($('kwInput').value);
  const seen = new Set(list);
  let added = 0;
  const incoming = Array.isArray(r.keywords) ? r.keywords : [];
  for (let i = 0; i < incoming.length; i++) {
    const k = textOf(incoming[i]);
    if (seen.has(k)) continue;
    seen.add(k);
    list.push(k);
    added++;
  }
  $('kwInput').value = list.join('\n');
  updateKwCount();
  const name = textOf(r.name);
  toast(added > 0 ? '已从 ' + name + ' 导入 ' + added + ' 个关键词' : name + ' 里的关键词都已存在');
}

function renderSources() {
  const frag = document.createDocumentFragment();
  let prevGroup = '';
  const list = Array.isArray(S.sources) ? S.sources : [];
  for (let i = 0; i < list.length; i++) {
    const s = list[i] || {};
    const group = textOf(s.group);
    if (group !== prevGroup) {
      const h = document.createElement('div');
      h.className = 'src-group';
      h.textContent = group;
      frag.appendChild(h);
    }
    prevGroup = group;

    const item = document.createElement('label');
    item.className = 'src-item';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.setAttribute('data-id', textOf(s.id));
    box.checked = s.default_on === true;
    const name = document.createElement('span');
    name.className = 'src-name';
    name.textContent = textOf(s.name);
    name.title = textOf(s.name);
    const stat = document.createElement('span');
    stat.className = 'src-stat';
    stat.setAttribute('data-stat', textOf(s.id));
    stat.title = '还没采集过';
    item.appendChild(box);
    item.appendChild(name);
    item.appendChild(stat);
    frag.appendChild(item);
  }
  $('srcGrid').replaceChildren(frag);
}

function sourceBoxes() {
  return Array.prototype.slice.call($('srcGrid').querySelectorAll('input[type="checkbox"][data-id]'));
}

function checkedSources() {
  return sourceBoxes().filter(function (b) { return b.checked; }).map(function (b) { return b.getAttribute('data-id'); });
}

function setAllSources(on) {
  const boxes = sourceBoxes();
  for (let i = 0; i < boxes.length; i++) boxes[i].checked = on;
}

function updateSourceStats(reply) {
  const map = reply && typeof reply === 'object' ? reply : {};
  const badges = $('srcGrid').querySelectorAll('.src-stat');
  for (let i = 0; i < badges.length; i++) {
    const b = badges[i];
    const id = b.getAttribute('data-stat');
    const st = Object.prototype.hasOwnProperty.call(map, id) ? map[id] : null;
    b.classList.remove('ok', 'bad');
    if (!st || typeof st !== 'object') {
      setLiveText(b, '');
      b.title = '还没采集过';
      continue;
    }
    const lastWords = numOr0(st.last_words);
    const fail = numOr0(st.fail);
    let tip = '成功 ' + numOr0(st.ok) + ' 次 / 失败 ' + fail + ' 次 / 累计 ' + numOr0(st.words) + ' 词';
    if (textOf(st.last_err) !== '') tip += '\n最近错误：' + textOf(st.last_err);
    if (lastWords > 0) {
      setLiveText(b, String(lastWords));
      b.classList.add('ok');
    } else if (fail > 0) {
      setLiveText(b, '\u00d7');
      b.classList.add('bad');
    } else {
      setLiveText(b, '0');
    }
    b.title = tip;
  }
}

function refreshSourceStats() {
  return invoke('mine_source_stats').then(function (reply) {
    S.pending.stats = { reply: reply };
    paintLater();
  }, function () {});
}

// The whole number at the start of a field's text, or null.
function fieldNumber(id) {
  const m = /^\s*([+-]?\d+)/.exec($(id).value);
  return m ? parseInt(m[1], 10) : null;
}

function buildMineConfig(keywords, sources) {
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

function setRunState(text, state) {
  setLiveText($('runState'), text);
  setRunStateClass(state);
}

function setRunStateClass(state) {
  const el = $('runState');
  const cls = state ? 'runstate ' + state : 'runstate';
  if (el.className !== cls) el.className = cls;
}

async function startMining() {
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
  setRunning(true);
  holdRunCounters(cfg.max_count, keywords.length, sources);
  try {
    // The shell answers mine_start before it delivers any event of the run:
    // the answer and the events reach the page in order over one channel, so
    // emptying the list and the log below never drops a result of this run.
    await invoke('mine_start', { cfg: cfg });
  } catch (e) {
    setRunning(false);
    toast(scrubStatus(e));
    return;
  }
  saveUiSettings();
  $('btnStart').disabled = true;
  $('btnStop').disabled = false;
  setRunState('采集中\u2026', 'running');
  clearLog();
  addLog('系统', '开始采集', '共 ' + keywords.length + ' 个种子词 / ' + sources.length + ' 个来源');
  addLog('系统', '过滤规则', ruleSummary(cfg));
  showRunFile();
  setText('statRule', '规则：' + (cfg.require_contains ? '必须含原词' : '不限原词'));
  resetResults();
  renderResults();
}

// The page's run begins or ends: what waits is written first, and every
// counter goes back to its plain text.
function setRunning(on) {
  paintNow();
  freeLiveTexts();
  S.running = on;
}

// Sizes the counters a run writes for the largest numbers it can reach, at
// its start: the count up to its limit, the keywords queried up to the seeds
// and every result, a source's last reply in three digits.
function holdRunCounters(maxCount, seeds, sources) {
  const most = String(maxCount);
  const held = [
    [$('runState'), runningText(most, most)],
    [$('navResultCount'), most],
    [$('wbCount'), barCountText(most)],
    [$('wbQueue'), queriedText(maxCount + seeds)],
    [$('wbElapsed'), elapsedText(0)],
  ];
  const badges = $('srcGrid').querySelectorAll('.src-stat');
  for (let i = 0; i < badges.length; i++) {
    if (sources.indexOf(badges[i].getAttribute('data-stat')) >= 0) held.push([badges[i], '000']);
  }
  holdLiveTexts(held);
}

function stopMining() {
  invoke('mine_stop').catch(function () {});
  $('btnStop').disabled = true;
  paintNow();
  setRunState('正在停止\u2026', '');
}

/* ---------- the log ---------- */

// Lines wait in S.logPending until the next frame: a burst of batches then
// costs one DOM update with at most LOG_MAX lines, the newest.

function logLineElement() {
  const line = document.createElement('div');
  line.className = 'log-line';
  for (const part of ['t', 's', 'm']) {
    const span = document.createElement('span');
    span.className = part;
    span.appendChild(document.createTextNode(''));
    line.appendChild(span);
  }
  return line;
}

function fillLogLine(line, entry) {
  const time = line.firstChild;
  const source = time.nextSibling;
  time.firstChild.data = entry[0];
  source.firstChild.data = entry[1];
  writeInPieces(source.nextSibling, entry[2]);
}

// WebKit keeps the break positions of each text of 5 characters or more that
// leaves the layout, in one cache that grows to millions of characters before
// it is cut back at once, doubling its table on the way. The log drops over a
// thousand new messages a second, which made a frame every few seconds 20-45 ms
// longer. Written as text nodes of at most LOG_PIECE characters, a message
// reads, wraps and copies the same and gives that cache nothing to keep.
const LOG_PIECE = 4;

// `el`'s text becomes `text`, in pieces, reusing the text nodes it has.
function writeInPieces(el, text) {
  let node = el.firstChild;
  for (let at = 0; at < text.length;) {
    let end = Math.min(at + LOG_PIECE, text.length);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end--;   // keep a surrogate pair whole
    const piece = text.slice(at, end);
    at = end;
    if (node === null) {
      el.appendChild(document.createTextNode(piece));
    } else {
      if (node.data !== piece) node.data = piece;
      node = node.nextSibling;
    }
  }
  while (node !== null) {
    const next = node.nextSibling;
    el.removeChild(node);
    node = next;
  }
}

// The lines stand in chunks of LOG_CHUNK: dropping the oldest line then
// shifts the lines of one chunk, not every line of the box. Once the box
// holds LOG_MAX lines, each new line reuses the oldest one's elements, so a
// fast run moves lines instead of making and dropping thousands a second.
const LOG_CHUNK = 25;

function flushLog() {
  if (S.logPending.length === 0) return;
  const box = $('logBox');
  const pending = S.logPending.length > LOG_MAX ? S.logPending.slice(-LOG_MAX) : S.logPending;
  S.logPending = [];
  for (let i = 0; i < pending.length; i++) {
    let line;
    let oldest = null;
    if (S.logLines < LOG_MAX) {
      line = logLineElement();
      S.logLines++;
    } else {
      oldest = box.firstElementChild;
      line = oldest.firstElementChild;
    }
    fillLogLine(line, pending[i]);
    let tail = box.lastElementChild;
    if (tail === null || tail.childElementCount >= LOG_CHUNK) {
      tail = document.createElement('div');
      tail.className = 'log-chunk';
      box.appendChild(tail);
    }
    tail.appendChild(line);
    if (oldest !== null && oldest.firstElementChild === null) box.removeChild(oldest);
  }
  box.scrollTop = box.scrollHeight;
}

function logTime() {
  const d = new Date();
  return pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
}

function addLog(source, keyword, word) {
  const kw = textOf(keyword);
  const message = kw !== '' ? kw + ' \u2192 ' + textOf(word) : textOf(word);
  S.logPending.push([logTime(), '[' + textOf(source) + ']', message]);
  if (S.logPending.length > LOG_MAX * 4) S.logPending = S.logPending.slice(-LOG_MAX);
  paintLater();
}

function clearLog() {
  S.logPending = [];
  S.logLines = 0;
  $('logBox').replaceChildren();
}

/* ---------- events ----------
 * Events can arrive many times a frame. What they change on the page waits
 * in S.pending and is written at a later frame (paintLater): the last tick,
 * the last badge reply, the log lines, the footer and the table while it
 * fills. A handler that writes those elements itself paints first (paintNow),
 * so nothing waiting overwrites a later text.
 *
 * A frame that writes a text in the page's flow makes the engine repaint a
 * wide strip of the window, and two parts far apart everything between them
 * (about 18 ms of the web process and 9 ms of the window's own thread). So
 * each frame writes one part, the parts taking turns, and while a run streams
 * the counters write into boxes held at their size (setLiveText), which
 * repaint alone: the log is written about 25 times a second and each counter
 * about 5, instead of the whole window being repainted every frame.
 */

function setRunStateOfTick(st) {
  if (st.running !== true) return;
  setLiveText($('runState'), runningText(numOr0(st.count), numOr0(st.max_count)));
  setRunStateClass('running');
}

// The counters' texts: written by the ticks, and held at the start of a run
// for the largest values it can reach.
function runningText(count, max) { return '采集中\u2026 ' + count + '/' + max; }
function barCountText(count) { return '已采集 ' + count + ' 条'; }
function queriedText(done) { return '已查询 ' + done + ' 词'; }
function elapsedText(ms) { return '用时 ' + fmtDuration(ms); }

// The result count in the nav badge and in the bottom bar.
function showNavCount(count) { setLiveText($('navResultCount'), String(count)); }
function showBarCount(count) { setLiveText($('wbCount'), barCountText(count)); }

// Each part writes what waits for it and says whether it wrote anything.
const PAINT_PARTS = [
  function navBadge(p) {
    if (!p.tickNav) return false;
    p.tickNav = false;
    showNavCount(numOr0(p.tick.count));
    return true;
  },
  function viewHeads(p) {   // the run-state chip; the result view's chips
    if (!p.tickHead) return false;
    p.tickHead = false;
    setText('statCount', numOr0(p.tick.count) + ' 条');
    setText('statErr', '失败 ' + numOr0(p.tick.errors) + ' 次');
    setRunStateOfTick(p.tick);
    return true;
  },
  function bottomBar(p) {
    if (!p.tickBar) return false;
    p.tickBar = false;
    showBarCount(numOr0(p.tick.count));
    setLiveText($('wbQueue'), queriedText(numOr0(p.tick.done_keywords)));
    setLiveText($('wbElapsed'), elapsedText(p.tick.elapsed_ms));
    return true;
  },
  function sourceBadges(p) {
    if (p.stats === null) return false;
    updateSourceStats(p.stats.reply);
    p.stats = null;
    return true;
  },
  function resultTable(p) {
    if (!p.foot) return false;
    // as the batches' own redraws would have left it: the table as of the
    // last batch that fitted within the limit, the footer as of the last batch
    p.foot = false;
    if (p.fillTo >= 0) {
      drawRows(Math.min(p.fillTo, S.results.length));
      $('btnLoadMore').hidden = true;
    }
    p.fillTo = -1;
    setText('resultFootTip', '共 ' + S.results.length + ' 条');
    return true;
  },
  function log() {   // last: its scroll reads the layout once every write is done
    if (S.logPending.length === 0) return false;
    flushLog();
    return true;
  },
];

// The log, which nearly every batch feeds, takes every other turn: a turn
// then writes a few dozen lines, not a hundred.
const LOG_PART = PAINT_PARTS.length - 1;
let paintTurn = 0;
let logTurn = false;

// Writes everything that waits, at once.
function paintNow() {
  for (let i = 0; i < PAINT_PARTS.length; i++) PAINT_PARTS[i](S.pending);
}

// True while some part still waits for a frame.
function paintWaiting() {
  const p = S.pending;
  return p.tickNav || p.tickHead || p.tickBar || p.stats !== null || p.foot || S.logPending.length > 0;
}

// One frame's share: one part that has something to write.
function paintNextPart() {
  const p = S.pending;
  let wrote = logTurn && PAINT_PARTS[LOG_PART](p);
  for (let k = 0; !wrote && k < LOG_PART; k++) {
    const i = (paintTurn + k) % LOG_PART;
    if (PAINT_PARTS[i](p)) {
      paintTurn = (i + 1) % LOG_PART;
      wrote = true;
    }
  }
  if (!wrote) PAINT_PARTS[LOG_PART](p);
  logTurn = !logTurn;
  if (paintWaiting()) paintLater();
}

const paintLater = frameJob(paintNextPart);

function onMineTick(st) {
  if (!st) return;
  const p = S.pending;
  p.tick = st;
  p.tickNav = p.tickHead = p.tickBar = true;
  paintLater();
  if (st.running === true) {
    S.statTick = (S.statTick || 0) + 1;
    if (S.statTick % 3 === 0) refreshSourceStats();
  }
}

function onMineBatch(payload) {
  const items = payload && Array.isArray(payload.items) ? payload.items : [];
  if (items.length === 0) return;
  const results = S.results;
  results.pushBatch(items.map(function (it) { return Array.isArray(it) ? it : []; }));
  logWriteError(textOf(payload.write_error));   // as it happens, even when quiet
  if (S.quiet) return;
  for (let i = Math.max(0, items.length - LOG_PER_BATCH); i < items.length; i++) {
    const it = Array.isArray(items[i]) ? items[i] : [];
    addLog(it[0], it[1], it[2]);
  }
  S.pending.foot = true;
  if (results.length <= S.displayLimit) S.pending.fillTo = results.length;
  paintLater();
}

// The status line speaks of this run's file only: empty at the start, and
// when the run could not create its file, why (said in the log too).
async function showRunFile() {
  S.writeErrorLogged = false;
  setSaveLine('', '');
  let st;
  try {
    st = await invoke('mine_status');
  } catch (e) {
    return;
  }
  if (!S.running) return;   // already over: its end said it all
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

async function onMineDone(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  setRunning(false);
  $('btnStart').disabled = false;
  $('btnStop').disabled = true;
  const reason = textOf(p.reason) || '完成';
  setRunState(reason, 'done');
  addLog('系统', '采集结束', numOr0(p.count) + ' 条（' + reason + '）');
  const savePath = textOf(p.save_path);
  // A write that failed stopped the file early: it holds the lines up to then.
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

/* ---------- save folder ---------- */

function syncDirInputs() {
  $('saveDirInput').value = S.saveDir;
  $('saveDirInput2').value = S.saveDir;
}

async function pickDir() {
  let r;
  try {
    r = await invoke('pick_folder', { title: '选择长尾词保存目录' });
  } catch (e) {
    return;
  }
  if (!r || r.ok !== true || textOf(r.path) === '') return;
  S.saveDir = textOf(r.path);
  syncDirInputs();
  toast('保存目录已更新');
}

function onSaveDirChange(e) {
  S.saveDir = trimText(e.target.value);
  syncDirInputs();
}
