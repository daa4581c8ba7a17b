// 蓝汐助手 page script: program information, view switching, sidebar, shortcuts.

import { DEFAULT_BANNED, S, SIDE_KEY } from './store.js';
import { $, setText, settingDefault, storageSet, textOf } from './helpers.js';
import { syncDirInputs } from './savedir.js';
import { renderResults } from './results.js';

/* ================================================================
 * Program information, views, sidebar, shortcuts
 * ================================================================ */

export function renderAppInfo(changelog) {
  const info = S.info || {};
  $('softName2').value = textOf(info.soft_name) || '蓝汐助手';
  $('clientVer').value = 'v' + textOf(info.version);
  $('exePath').value = textOf(info.exe_path);
  const text = changelog ? textOf(changelog.text) : '';
  setText('changelogWork', text || '暂无更新日志');
  syncDirInputs();
  $('delayInput').value = settingDefault('delay_ms');
  $('maxInput').value = settingDefault('max_count');
  $('concInput').value = settingDefault('concurrency');
  $('minLen').value = settingDefault('min_len');
  $('maxLen').value = settingDefault('max_len');
  $('bannedInput').value = DEFAULT_BANNED.join('\n');
}

export function switchWorkView(name) {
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

export function applySidebar(collapsed) {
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

export function blockShellShortcuts() {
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
