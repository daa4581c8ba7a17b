// 蓝汐助手 page script: the filter view.
'use strict';

/* ================================================================
 * Filter view
 * ================================================================ */

function updateBannedCount() {
  setText('bannedCount', lines($('bannedInput').value).length + ' 个违禁词');
}
