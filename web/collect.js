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
  const widest = heldWidest(counter('srcGrid'));
  const badges = $('srcGrid').querySelectorAll('.src-stat');
  for (let i = 0; i < badges.length; i++) {
    const b = badges[i];
    const id = b.getAttribute('data-stat');
    const st = Object.prototype.hasOwnProperty.call(map, id) ? map[id] : null;
    b.classList.remove('ok', 'bad');
    if (!st || typeof st !== 'object') {
      setLiveText(b, '', widest);
      b.title = '还没采集过';
      continue;
    }
    const lastWords = numOr0(st.last_words);
    const fail = numOr0(st.fail);
    let tip = '成功 ' + numOr0(st.ok) + ' 次 / 失败 ' + fail + ' 次 / 累计 ' + numOr0(st.words) + ' 词';
    if (textOf(st.last_err) !== '') tip += '\n最近错误：' + textOf(st.last_err);
    if (lastWords > 0) {
      setLiveText(b, String(lastWords), widest);
      b.classList.add('ok');
    } else if (fail > 0) {
      setLiveText(b, '\u00d7', widest);
      b.classList.add('bad');
    } else {
      setLiveText(b, '0', widest);
    }
    b.title = tip;
  }
}

function refreshSourceStats() {
  return invoke('mine_source_stats').then(function (reply) {
    counter('srcGrid').waiting = { reply: reply };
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
  showCounter('runState', text);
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
  S.running = true;
  S.asking = true;
  holdCountersFor({ max: cfg.max_count, queried: cfg.max_count + keywords.length, sources: sources });
  try {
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

// The counters are held at size for `run` ({max, queried, sources}: its
// limit, the most keywords it can query, its sources or null), or go back
// to their plain texts (null). What waits is written first: a run's last
// tick shows at once at its end.
function holdCountersFor(run) {
  paintNow();
  freeLiveTexts();
  S.heldRun = run;
  holdRunCounters();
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

// What a run the page did not start is held at: its limit once a tick has
// told it, the keywords queried a digit wider (its seeds are unknown; a
// longer text only makes its box grow once); its sources are unknown too, so
// a badge is sized at its first write.
function otherRunHold() {
  const o = S.otherRun;
  return o === null || o.max === null ? null : { max: o.max, queried: o.max * 10, sources: null };
}

function stopMining() {
  invoke('mine_stop').catch(function () {});
  $('btnStop').disabled = true;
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
      line = S.logSpare.length > 0 ? S.logSpare.pop() : logLineElement();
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
  const box = $('logBox');
  for (const chunk of box.children) {
    for (const line of chunk.children) S.logSpare.push(line);
  }
  box.replaceChildren();
}

/* ---------- events ----------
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
 * repaint alone: the log is written about 25 times a second and each counter
 * about 5, instead of the whole window being repainted every frame.
 */

// The counters' texts: written by the ticks, and held at the start of a run
// for the largest values it can reach.
function runningText(count, max) { return '采集中\u2026 ' + count + '/' + max; }
function barCountText(count) { return '已采集 ' + count + ' 条'; }
function queriedText(done) { return '已查询 ' + done + ' 词'; }
function elapsedText(ms) { return '用时 ' + fmtDuration(ms); }
function countText(count) { return count + ' 条'; }
function failuresText(errors) { return '失败 ' + errors + ' 次'; }

// The run's counters, one entry each: the element (`id`; `els` gives those a
// group holds at size for a run), the part of the window it is painted with
// (one part a frame, in the order of first appearance here), its text from a
// tick (`ofTick`; null leaves it), its widest text for the held run
// (`widest`; null: always plain text), and `paint`, which writes what waits
// when that is not simply its text. `waiting` is what waits for its part's
// turn. Adding a counter is adding an entry.
const RUN_COUNTERS = [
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

function counter(id) {
  return RUN_COUNTERS.find(function (c) { return c.id === id; });
}

// The counter's widest text for the run held, or null.
function heldWidest(c) {
  return S.heldRun === null || c.widest === null ? null : c.widest(S.heldRun);
}

// Writes a counter now. The one writer of each counter: what a tick left
// waiting for it is older, and dropped.
function showCounter(id, text) {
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

const PAINT_PARTS = RUN_COUNTERS.map(function (c) { return c.part; }).filter(function (part, i, parts) {
  return parts.indexOf(part) === i;
}).map(counterPart).concat([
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
]);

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
  return RUN_COUNTERS.some(function (c) { return c.waiting !== null; }) || S.pending.foot || S.logPending.length > 0;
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
  if (S.heldRun === null) holdCountersFor(otherRunHold());
  return true;
}

function onMineTick(st) {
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

function onMineBatch(payload) {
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
  if (results.length <= S.displayLimit) S.pending.fillTo = results.length;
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

async function onMineDone(payload) {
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
