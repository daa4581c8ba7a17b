// 蓝汐助手 page script: the preview log.

import { LOG_MAX, S } from './store.js';
import { $, pad2, textOf } from './helpers.js';
import { paintLater } from './paint.js';

/* ================================================================
 * Preview log
 * ================================================================ */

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

export function flushLog() {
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
  S.logScrollDue = true;
  paintLater();
}

// Far past any log's height: the box stops at its end.
const LOG_FAR = 1e9;

// Brings the log to its end, at the start of the frame after its writes,
// before that frame writes anything: the layout is then the one already
// drawn, so the scroll costs no layout of its own, and nothing reads the
// box's height. A scroll set right after the writes would lay them out
// inside the frame, and again once the frame's other writes follow.
export function scrollLogToEnd() {
  if (!S.logScrollDue) return;
  S.logScrollDue = false;
  $('logBox').scrollTop = LOG_FAR;
}

function logTime() {
  const d = new Date();
  return pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
}

export function addLog(source, keyword, word) {
  const kw = textOf(keyword);
  const message = kw !== '' ? kw + ' \u2192 ' + textOf(word) : textOf(word);
  S.logPending.push([logTime(), '[' + textOf(source) + ']', message]);
  if (S.logPending.length > LOG_MAX * 4) S.logPending = S.logPending.slice(-LOG_MAX);
  paintLater();
}

export function clearLog() {
  S.logPending = [];
  S.logLines = 0;
  S.logScrollDue = false;
  const box = $('logBox');
  for (const chunk of box.children) {
    for (const line of chunk.children) S.logSpare.push(line);
  }
  box.replaceChildren();
}
