// 蓝汐助手 page script: constants and the one state object of the page.
'use strict';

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

// The settings' defaults where app_info names none.
const PAGE_DEFAULTS = { delay_ms: 300, max_count: 2000, concurrency: 6, min_len: 2, max_len: 40 };

const S = {
  info: {},
  sources: [],
  results: [],
  // one copy of each text that repeats across results (see sharedText)
  sharedTexts: new Map(),
  displayLimit: PAGE_SIZE,
  running: false,
  quiet: false,
  saveDir: '',
  // the timers of the toast and of the deferred settings save
  toastTimer: null,
  saveTimer: null,
  // log lines waiting, as plain data, for the next frame
  logPending: [],
  // what the events since the last frame left to write (see paintNow)
  pending: { tick: null, stats: null, foot: false, fillTo: -1 },
  // what the result table body shows: the first `drawnCount` entries of `drawnList`
  drawnList: null,
  drawnCount: 0,
  // the range of the table body's row groups displayed
  shownFrom: 0,
  shownTo: 0,
  // the heights of one row and of the table head, once measured
  rowHeight: 0,
  headHeight: 0,
};
