// 蓝汐助手 page script: the keyword list: its count and the import of a keyword file.

import { invoke } from './bridge.js';
import { $, lines, scrubStatus, setText, textOf, toast } from './helpers.js';

/* ================================================================
 * Keyword list
 * ================================================================ */

export function updateKwCount() {
  setText('kwCount', lines($('kwInput').value).length + ' 个关键词');
}

export async function importKeywords() {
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
