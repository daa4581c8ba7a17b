// 蓝汐助手 page script: start-up: the controls wired, the events heard, the boot.
// The entry of the bundle, a classic script: its directive keeps the whole
// bundle strict, as the modules are.
'use strict';

import { errorText, invoke, listen } from './bridge.js';
import { DEFAULT_BANNED, IDLE_POLL_MS, PAGE_SIZE, S, SIDE_KEY } from './store.js';
import { $, fmtDuration, lines, scrubStatus, storageGet, textOf, toast, trimText } from './helpers.js';
import { applySidebar, blockShellShortcuts, renderAppInfo, switchWorkView } from './views.js';
import {
  onIdleToggle, openIdleDir, pickIdleDir, pollIdle, renderIdle, restoreUiSettings, saveUiSettings,
  saveUiSettingsLater,
} from './settings.js';
import { importKeywords, updateKwCount } from './keywords.js';
import { renderSources, setAllSources } from './sources.js';
import { addLog } from './log.js';
import { paintWaiting } from './paint.js';
import { buildMineConfig, onMineBatch, onMineDone, onMineTick, startMining, stopMining } from './run.js';
import { onSaveDirChange, pickDir } from './savedir.js';
import { clearResults, doExport, renderResults, showRowsInView } from './results.js';
import { updateBannedCount } from './filter.js';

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
  on('btnClearCache', 'click', clearResults);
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
  $('resultBody').closest('.result-wrap').addEventListener('scroll', showRowsInView, { passive: true });
  window.addEventListener('resize', showRowsInView);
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

// The one door the page tests use: the state, a start as its button gives it
// (the button may be out of sight), whether writes still wait for a frame,
// the configuration a start would send, a log line and a toast as the page
// adds them, and the shared text helpers.
window.__lanxi_page = Object.freeze({
  state: S, startMining: startMining, paintWaiting: paintWaiting, buildMineConfig: buildMineConfig, addLog: addLog,
  toast: toast, lines: lines, fmtDuration: fmtDuration, scrubStatus: scrubStatus,
});

document.addEventListener('DOMContentLoaded', function () {
  initWorkShell();
  blockShellShortcuts();
  $('workShell').hidden = false;
  bootWork();
});
