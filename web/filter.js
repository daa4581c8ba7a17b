// 蓝汐助手 page script: the filter view.

import { $, lines, setText } from './helpers.js';

/* ================================================================
 * Filter view
 * ================================================================ */

export function updateBannedCount() {
  setText('bannedCount', lines($('bannedInput').value).length + ' 个违禁词');
}
