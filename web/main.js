// 蓝汐助手 page script: bridge, state, views and the live run display.
//
// Every text that comes from the back end or from remote services is written
// with textContent / text nodes, never as markup: suggestion words are
// untrusted input.
'use strict';

/* ================================================================
 * Bridge
 * ================================================================ */

// The shell's page object; the only place that knows its name.
function pageObject() {
  return window.lanxi;
}

function errorText(e) {
  if (e === undefined || e === null) return '';
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

function invoke(name, args) {
  const po = pageObject();
  if (!po || typeof po.invoke !== 'function') {
    return Promise.reject('页面通道不可用');
  }
  let p;
  try {
    p = po.invoke(name, args === undefined || args === null ? {} : args);
  } catch (e) {
    return Promise.reject(errorText(e));
  }
  return Promise.resolve(p).catch(function (e) {
    throw errorText(e);
  });
}

function listen(event, handler) {
  const po = pageObject();
  if (!po || typeof po.listen !== 'function') return;
  try {
    Promise.resolve(po.listen(event, function (payload) { handler(payload); })).catch(function () {});
  } catch (e) {
    // No subscription: the page still works for commands.
  }
}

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

const S = {
  info: {},
  sources: [],
  results: [],
  displayLimit: PAGE_SIZE,
  running: false,
  quiet: false,
  saveDir: '',
};

/* ================================================================
 * Small helpers
 * ================================================================ */

function $(id) {
  return document.getElementById(id);
}

function setText(id, text) {
  const el = $(id);
  if (el) el.textContent = text;
}

function textOf(v) {
  return v === undefined || v === null ? '' : String(v);
}

function numOr0(v) {
  return v === undefined || v === null ? 0 : v;
}

// Unicode White_Space plus U+FEFF (String.prototype.trim misses U+0085).
const WS_EDGES = /^[\s\u0085]+|[\s\u0085]+$/g;

function trimText(t) {
  return textOf(t).replace(WS_EDGES, '');
}

function pad2(n) {
  return n < 10 ? '0' + n : String(n);
}

function lines(text) {
  const parts = textOf(text).split('\n');
  const out = [];
  for (let i = 0; i < parts.length; i++) {
    const p = trimText(parts[i]);
    if (p !== '') out.push(p);
  }
  return out;
}

function fmtDuration(ms) {
  const n = Number(ms);
  const s = Number.isFinite(n) && n > 0 ? Math.floor(n / 1000) : 0;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return pad2(h) + ':' + pad2(m) + ':' + pad2(s % 60);
}

// A web address ends at Unicode white space (U+FEFF is none) or at ，。；）)
const URL_RE = /https?:\/\/[^\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000，。；）)]+/g;
// A dotted IPv4 address (optionally with a port) standing as a whole word.
const IPV4_RE = /(?<![A-Za-z0-9_])\d{1,3}(?:\.\d{1,3}){3}(?::\d+)?(?![A-Za-z0-9_])/g;

function scrubStatus(err) {
  const t = errorText(err);
  if (t === '') return '';
  return t.replace(URL_RE, SERVER_WORD).replace(IPV4_RE, '服务器');
}

let toastTimer = null;

function toast(message, duration) {
  const el = $('toast');
  if (!el) return;
  el.textContent = textOf(message);
  el.hidden = false;
  if (toastTimer !== null) clearTimeout(toastTimer);
  toastTimer = setTimeout(function () {
    toastTimer = null;
    el.hidden = true;
  }, duration || TOAST_MS);
}

// Runs fn once at the next frame however often it is asked for; the timer
// covers a page whose frames are throttled.
function frameJob(fn) {
  let queued = false;
  return function () {
    if (queued) return;
    queued = true;
    let ran = false;
    const run = function () {
      if (ran) return;
      ran = true;
      queued = false;
      fn();
    };
    requestAnimationFrame(run);
    setTimeout(run, 100);
  };
}

function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (e) {
    // Storage unavailable or full: the earlier value stays.
  }
}

/* ================================================================
 * Program information, views, sidebar, shortcuts
 * ================================================================ */

function renderAppInfo(changelog) {
  const info = S.info || {};
  $('softName2').value = textOf(info.soft_name) || '蓝汐助手';
  $('clientVer').value = 'v' + textOf(info.version);
  $('exePath').value = textOf(info.exe_path);
  const text = changelog ? textOf(changelog.text) : '';
  setText('changelogWork', text || '暂无更新日志');
  syncDirInputs();
  const d = info.defaults && typeof info.defaults === 'object' ? info.defaults : {};
  const pick = function (v, dflt) { return v === undefined || v === null ? dflt : v; };
  $('delayInput').value = pick(d.delay_ms, 300);
  $('maxInput').value = pick(d.max_count, 2000);
  $('concInput').value = pick(d.concurrency, 6);
  $('minLen').value = pick(d.min_len, 2);
  $('maxLen').value = pick(d.max_len, 40);
  $('bannedInput').value = DEFAULT_BANNED.join('\n');
}

function switchWorkView(name) {
  const views = document.querySelectorAll('#workShell .wview');
  for (let i = 0; i < views.length; i++) {
    views[i].classList.toggle('active', views[i].id === 'wv-' + name);
  }
  const items = document.querySelectorAll('#wnav .wnav-item');
  for (let i = 0; i < items.length; i++) {
    items[i].classList.toggle('active', items[i].getAttribute('data-view') === name);
  }
  if (name === 'result') renderResults();
}

function applySidebar(collapsed) {
  $('wsidebar').classList.toggle('collapsed', collapsed);
  const tip = collapsed ? '展开菜单' : '折叠菜单';
  setText('collapseLabel', tip);
  const btn = $('btnCollapse');
  btn.title = tip;
  btn.setAttribute('data-tip', tip);
  storageSet(SIDE_KEY, collapsed ? '1' : '0');
}

function isTextEditable(el) {
  if (!el || el.nodeType !== 1) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName;
  if (tag === 'TEXTAREA') return true;
  if (tag !== 'INPUT') return false;
  const type = (el.getAttribute('type') || 'text').toLowerCase();
  return ['text', 'number', 'search', 'url', 'email', 'password', 'tel'].indexOf(type) >= 0;
}

function blockShellShortcuts() {
  document.addEventListener('contextmenu', function (e) {
    if (!isTextEditable(e.target)) e.preventDefault();
  });
  document.addEventListener('keydown', function (e) {
    if (!(e.ctrlKey || e.metaKey)) return;
    const k = e.key;
    if (k === 'p' || k === 'P' || k === 's' || k === 'S') {
      e.preventDefault();
      e.stopPropagation();
    }
  }, true);
}

/* ================================================================
 * Stored form settings
 * ================================================================ */

function saveUiSettings() {
  const settings = {
    keywords: $('kwInput').value,
    delay: $('delayInput').value,
    max: $('maxInput').value,
    conc: $('concInput').value,
    require: $('requireInput').checked,
    quiet: $('quietMode').checked,
    sources: checkedSources(),
    minLen: $('minLen').value,
    maxLen: $('maxLen').value,
    banned: $('bannedInput').value,
    writeFile: $('writeFileChk').checked,
    saveDir: S.saveDir,
  };
  storageSet(SET_KEY, JSON.stringify(settings));
}

let saveTimer = null;

function saveUiSettingsLater() {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = setTimeout(function () {
    saveTimer = null;
    saveUiSettings();
  }, SAVE_DEBOUNCE_MS);
}

function restoreUiSettings() {
  const raw = storageGet(SET_KEY);
  if (raw === null) return;
  let v;
  try {
    v = JSON.parse(raw);
  } catch (e) {
    return;
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return;
  const has = function (k) { return Object.prototype.hasOwnProperty.call(v, k); };
  const isBool = function (k) { return typeof v[k] === 'boolean'; };
  const isText = function (k) { return typeof v[k] === 'string'; };

  if (isText('keywords')) $('kwInput').value = v.keywords;
  if (has('delay') && v.delay !== null) $('delayInput').value = v.delay;
  if (has('max') && v.max !== null) $('maxInput').value = v.max;
  if (has('conc') && v.conc !== null) $('concInput').value = v.conc;
  if (isBool('require')) $('requireInput').checked = v.require;
  if (isBool('quiet')) {
    $('quietMode').checked = v.quiet;
    S.quiet = v.quiet;
  }
  if (has('minLen')) $('minLen').value = v.minLen === null ? '' : v.minLen;
  if (has('maxLen')) $('maxLen').value = v.maxLen === null ? '' : v.maxLen;
  if (isText('banned')) $('bannedInput').value = v.banned;
  if (isBool('writeFile')) $('writeFileChk').checked = v.writeFile;
  if (isText('saveDir') && trimText(v.saveDir) !== '') S.saveDir = v.saveDir;
  if (Array.isArray(v.sources) && v.sources.length > 0) {
    const wanted = v.sources;
    let any = false;
    const boxes = sourceBoxes();
    for (let i = 0; i < boxes.length; i++) {
      const on = wanted.indexOf(boxes[i].getAttribute('data-id')) >= 0;
      boxes[i].checked = on;
      any = any || on;
    }
    if (!any) renderSources();
  }
  syncDirInputs();
  updateKwCount();
  updateBannedCount();
}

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
      b.textContent = '';
      b.title = '还没采集过';
      continue;
    }
    const lastWords = numOr0(st.last_words);
    const fail = numOr0(st.fail);
    let tip = '成功 ' + numOr0(st.ok) + ' 次 / 失败 ' + fail + ' 次 / 累计 ' + numOr0(st.words) + ' 词';
    if (textOf(st.last_err) !== '') tip += '\n最近错误：' + textOf(st.last_err);
    if (lastWords > 0) {
      b.textContent = String(lastWords);
      b.classList.add('ok');
    } else if (fail > 0) {
      b.textContent = '\u00d7';
      b.classList.add('bad');
    } else {
      b.textContent = '0';
    }
    b.title = tip;
  }
}

function refreshSourceStats() {
  return invoke('mine_source_stats').then(updateSourceStats, function () {});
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
    max_count: n('maxInput', 2000, 1),
    concurrency: n('concInput', 6, 1, 16),
    require_contains: $('requireInput').checked,
    banned: lines($('bannedInput').value),
    min_len: n('minLen', 2, 1),
    max_len: n('maxLen', 40, 1),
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
  const el = $('runState');
  el.textContent = text;
  el.className = state ? 'runstate ' + state : 'runstate';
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
  try {
    await invoke('mine_start', { cfg: cfg });
  } catch (e) {
    toast(scrubStatus(e));
    return;
  }
  S.running = true;
  saveUiSettings();
  $('btnStart').disabled = true;
  $('btnStop').disabled = false;
  setRunState('采集中\u2026', 'running');
  clearLog();
  addLog('系统', '开始采集', '共 ' + keywords.length + ' 个种子词 / ' + sources.length + ' 个来源');
  addLog('系统', '过滤规则', ruleSummary(cfg));
  setText('statRule', '规则：' + (cfg.require_contains ? '必须含原词' : '不限原词'));
  S.results = [];
  S.displayLimit = PAGE_SIZE;
  renderResults();
}

function stopMining() {
  invoke('mine_stop').catch(function () {});
  $('btnStop').disabled = true;
  setRunState('正在停止\u2026', '');
}

/* ---------- the log ---------- */

// Lines wait here, as plain data, until the next frame: a burst of batches
// then costs one DOM update with at most LOG_MAX lines.
let logPending = [];

function logLineElement(entry) {
  const line = document.createElement('div');
  line.className = 'log-line';
  const t = document.createElement('span');
  t.className = 't';
  t.textContent = entry[0];
  const s = document.createElement('span');
  s.className = 's';
  s.textContent = entry[1];
  const m = document.createElement('span');
  m.className = 'm';
  m.textContent = entry[2];
  line.appendChild(t);
  line.appendChild(s);
  line.appendChild(m);
  return line;
}

const flushLog = frameJob(function () {
  if (logPending.length === 0) return;
  const box = $('logBox');
  const pending = logPending.length > LOG_MAX ? logPending.slice(-LOG_MAX) : logPending;
  logPending = [];
  const frag = document.createDocumentFragment();
  for (let i = 0; i < pending.length; i++) frag.appendChild(logLineElement(pending[i]));
  if (pending.length >= LOG_MAX) {
    box.replaceChildren(frag);
  } else {
    box.appendChild(frag);
    let extra = box.childElementCount - LOG_MAX;
    while (extra-- > 0) box.removeChild(box.firstElementChild);
  }
  box.scrollTop = box.scrollHeight;
});

function logTime() {
  const d = new Date();
  return pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
}

function addLog(source, keyword, word) {
  const kw = textOf(keyword);
  const message = kw !== '' ? kw + ' \u2192 ' + textOf(word) : textOf(word);
  logPending.push([logTime(), '[' + textOf(source) + ']', message]);
  if (logPending.length > LOG_MAX * 4) logPending = logPending.slice(-LOG_MAX);
  flushLog();
}

function clearLog() {
  logPending = [];
  $('logBox').replaceChildren();
}

/* ---------- events ---------- */

function onMineTick(st) {
  if (!st) return;
  const count = numOr0(st.count);
  setText('navResultCount', String(count));
  setText('wbCount', '已采集 ' + count + ' 条');
  setText('wbQueue', '已查询 ' + numOr0(st.done_keywords) + ' 词');
  setText('wbElapsed', '用时 ' + fmtDuration(st.elapsed_ms));
  setText('statCount', count + ' 条');
  setText('statErr', '失败 ' + numOr0(st.errors) + ' 次');
  if (st.running === true) {
    setRunState('采集中\u2026 ' + count + '/' + numOr0(st.max_count), 'running');
    S.statTick = (S.statTick || 0) + 1;
    if (S.statTick % 3 === 0) refreshSourceStats();
  }
}

function onMineBatch(payload) {
  const items = payload && Array.isArray(payload.items) ? payload.items : [];
  if (items.length === 0) return;
  const results = S.results;
  for (let i = 0; i < items.length; i++) {
    const it = Array.isArray(items[i]) ? items[i] : [];
    results.push({ kw: it[2], seed: it[1], source: it[0] });
  }
  if (S.quiet) return;
  for (let i = Math.max(0, items.length - LOG_PER_BATCH); i < items.length; i++) {
    const it = Array.isArray(items[i]) ? items[i] : [];
    addLog(it[0], it[1], it[2]);
  }
  setText('resultFootTip', '共 ' + results.length + ' 条');
  if (results.length <= S.displayLimit) renderResultsLive();
}

async function onMineDone(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  S.running = false;
  $('btnStart').disabled = false;
  $('btnStop').disabled = true;
  const reason = textOf(p.reason) || '完成';
  setRunState(reason, 'done');
  addLog('系统', '采集结束', numOr0(p.count) + ' 条（' + reason + '）');
  const savePath = textOf(p.save_path);
  if (savePath !== '') {
    const el = $('wbSave');
    el.textContent = '已保存：' + savePath;
    el.title = savePath;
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

/* ================================================================
 * Result view
 * ================================================================ */

function updateStats(r) {
  if (!r) return;
  setText('statCount', numOr0(r.count) + ' 条');
  setText('statAvg', '平均 ' + numOr0(r.avg_len) + ' 字');
  setText('statErr', '失败 ' + numOr0(r.errors) + ' 次');
}

// What the table body currently shows: the first `drawnCount` entries of
// `drawnList`.
let drawnList = null;
let drawnCount = 0;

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
  drawnList = list;
  drawnCount = drawn;
  renderFoot(total, drawn);
}

// The redraw for a live batch. The list only grows between redraws, so when
// the body already shows a prefix of it, appending the missing rows gives the
// same table as a full rebuild at a fraction of the cost.
function renderResultsLive() {
  const list = S.results;
  if (drawnList !== list || drawnCount > list.length) {
    renderResults();
    return;
  }
  const total = list.length;
  const drawn = Math.min(total, S.displayLimit);
  if (drawn > drawnCount) {
    const frag = document.createDocumentFragment();
    for (let i = drawnCount; i < drawn; i++) frag.appendChild(resultRow(i, list[i]));
    $('resultBody').appendChild(frag);
    drawnCount = drawn;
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

/* ================================================================
 * Filter view
 * ================================================================ */

function updateBannedCount() {
  setText('bannedCount', lines($('bannedInput').value).length + ' 个违禁词');
}

/* ================================================================
 * Watch-folder panel
 * ================================================================ */

function renderIdle(r) {
  if (!r) return;
  const enabled = r.enabled === true;
  $('idleChk').checked = enabled;
  const dir = textOf(r.dir);
  const field = $('idleDirInput');
  if (dir !== '' && dir !== field.value) field.value = dir;
  const st = r.status && typeof r.status === 'object' ? r.status : {};
  let text;
  if (enabled) {
    text = '挂机中 \u00b7 待处理 ' + numOr0(st.pending) + ' 个文件 \u00b7 累计已处理 ' + numOr0(st.processed) + ' 个';
    if (textOf(st.last_file) !== '') text += '\n最近：' + textOf(st.last_file) + '（' + textOf(st.last_time) + '）';
    if (textOf(st.message) !== '') text += '\n' + textOf(st.message);
  } else {
    text = IDLE_OFF_TEXT;
  }
  $('idleTip').textContent = text;
}

async function onIdleToggle() {
  const box = $('idleChk');
  try {
    const r = await invoke('idle_set', { enabled: box.checked, dir: trimText($('idleDirInput').value) });
    renderIdle(r);
    toast(box.checked ? '挂机模式已启用' : '挂机模式已关闭');
  } catch (e) {
    box.checked = false;
    toast(scrubStatus(e));
  }
}

async function pickIdleDir() {
  try {
    const r = await invoke('pick_folder', { title: '选择待使用关键词目录' });
    if (!r || r.ok !== true || textOf(r.path) === '') return;
    const path = textOf(r.path);
    $('idleDirInput').value = path;
    if ($('idleChk').checked) renderIdle(await invoke('idle_set', { enabled: true, dir: path }));
  } catch (e) {
    // Silent: the field keeps what it shows.
  }
}

function openIdleDir() {
  const d = trimText($('idleDirInput').value);
  if (d === '') {
    toast('还没有选择目录');
    return;
  }
  invoke('open_path', { path: d }).catch(function () {});
}

function pollIdle() {
  invoke('idle_status').then(renderIdle, function () {});
}

/* ================================================================
 * Start-up
 * ================================================================ */

function on(id, type, fn) {
  $(id).addEventListener(type, fn);
}

function initWorkShell() {
  const stored = storageGet(SIDE_KEY);
  applySidebar(stored === '1');
  on('btnCollapse', 'click', function () {
    applySidebar(!$('wsidebar').classList.contains('collapsed'));
  });

  const items = document.querySelectorAll('#wnav .wnav-item');
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    const label = item.querySelector('.wnav-label');
    item.title = item.getAttribute('data-tip') || trimText(label ? label.textContent : item.textContent);
  }
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    item.addEventListener('click', function () { switchWorkView(item.getAttribute('data-view')); });
  }

  on('kwInput', 'input', updateKwCount);
  on('btnKwClear', 'click', function () {
    $('kwInput').value = '';
    updateKwCount();
  });
  on('btnKwImport', 'click', importKeywords);
  on('btnSrcAll', 'click', function () { setAllSources(true); });
  on('btnSrcNone', 'click', function () { setAllSources(false); });
  on('btnStart', 'click', startMining);
  on('btnStop', 'click', stopMining);
  on('quietMode', 'change', function () { S.quiet = $('quietMode').checked; });
  on('wv-collect', 'change', saveUiSettings);
  on('wv-collect', 'input', saveUiSettingsLater);
  on('btnClearCache', 'click', clearCache);
  on('idleChk', 'change', onIdleToggle);
  on('btnIdleDir', 'click', pickIdleDir);
  on('btnIdleOpen', 'click', openIdleDir);
  setInterval(pollIdle, IDLE_POLL_MS);
  on('btnPickDir', 'click', pickDir);
  on('btnPickDir2', 'click', pickDir);
  on('btnOpenDir', 'click', function () {
    invoke('open_path', { path: S.saveDir }).catch(function () {});
  });
  on('saveDirInput', 'change', onSaveDirChange);
  on('saveDirInput2', 'change', onSaveDirChange);
  on('btnExportTxt', 'click', function () { doExport(false); });
  on('btnExportCsv', 'click', function () { doExport(true); });
  on('btnResultClear', 'click', clearResults);
  on('btnLoadMore', 'click', function () {
    S.displayLimit += PAGE_SIZE;
    renderResults();
  });
  on('bannedInput', 'input', updateBannedCount);
  on('btnBannedDefault', 'click', function () {
    $('bannedInput').value = DEFAULT_BANNED.join('\n');
    updateBannedCount();
  });
  on('btnBannedClear', 'click', function () {
    $('bannedInput').value = '';
    updateBannedCount();
  });

  listen('mine://tick', onMineTick);
  listen('mine://batch', onMineBatch);
  listen('mine://done', onMineDone);
}

async function bootWork() {
  try {
    const settled = await Promise.allSettled([invoke('app_info'), invoke('sources_list'), invoke('changelog')]);
    for (let i = 0; i < settled.length; i++) {
      if (settled[i].status === 'rejected') throw settled[i].reason;
    }
    const info = settled[0].value;
    const sources = settled[1].value;
    S.info = info === null || info === undefined ? {} : info;
    S.sources = sources === null || sources === undefined ? [] : sources;
    S.saveDir = textOf(S.info.save_dir);
    renderAppInfo(settled[2].value);
    renderSources();
    restoreUiSettings();
    updateKwCount();
    updateBannedCount();
    renderIdle(await invoke('idle_status'));
  } catch (e) {
    toast('初始化失败：' + errorText(e));
  }
  onMineTick({ count: 0, done_keywords: 0, errors: 0, elapsed_ms: 0, running: false });
}

document.addEventListener('DOMContentLoaded', function () {
  initWorkShell();
  blockShellShortcuts();
  $('workShell').hidden = false;
  bootWork();
});
