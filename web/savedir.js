// 蓝汐助手 page script: the save folder, in the collection and settings views.

import { invoke } from './bridge.js';
import { S } from './store.js';
import { $, textOf, toast, trimText } from './helpers.js';

/* ================================================================
 * Save folder
 * ================================================================ */

export function syncDirInputs() {
  $('saveDirInput').value = S.saveDir;
  $('saveDirInput2').value = S.saveDir;
}

export async function pickDir() {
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

export function onSaveDirChange(e) {
  S.saveDir = trimText(e.target.value);
  syncDirInputs();
}
