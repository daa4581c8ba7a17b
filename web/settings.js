// 蓝汐助手 page script: the stored form settings and the watch-folder panel.

import { invoke } from './bridge.js';
import { IDLE_OFF_TEXT, S, SAVE_DEBOUNCE_MS, SET_KEY } from './store.js';
import { $, numOr0, scrubStatus, storageGet, storageSet, textOf, toast, trimText } from './helpers.js';
import { updateKwCount } from './keywords.js';
import { checkedSources, renderSources, sourceBoxes } from './sources.js';
import { syncDirInputs } from './savedir.js';
import { updateBannedCount } from './filter.js';

/* ================================================================
 * Stored form settings
 * ================================================================ */

export function saveUiSettings() {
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

export function saveUiSettingsLater() {
  if (S.saveTimer !== null) clearTimeout(S.saveTimer);
  S.saveTimer = setTimeout(function () {
    S.saveTimer = null;
    saveUiSettings();
  }, SAVE_DEBOUNCE_MS);
}

export function restoreUiSettings() {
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
 * Watch-folder panel
 * ================================================================ */

export function renderIdle(r) {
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

export async function onIdleToggle() {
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

export async function pickIdleDir() {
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

export function openIdleDir() {
  const d = trimText($('idleDirInput').value);
  if (d === '') {
    toast('还没有选择目录');
    return;
  }
  invoke('open_path', { path: d }).catch(function () {});
}

export function pollIdle() {
  invoke('idle_status').then(renderIdle, function () {});
}
