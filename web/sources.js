// 蓝汐助手 page script: the source grid and its statistics badges.

import { invoke } from './bridge.js';
import { S } from './store.js';
import { $, numOr0, textOf } from './helpers.js';
import { counter, heldWidest, paintLater, setLiveText } from './paint.js';

/* ================================================================
 * Source grid
 * ================================================================ */

export function renderSources() {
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

export function sourceBoxes() {
  return Array.prototype.slice.call($('srcGrid').querySelectorAll('input[type="checkbox"][data-id]'));
}

export function checkedSources() {
  return sourceBoxes().filter(function (b) { return b.checked; }).map(function (b) { return b.getAttribute('data-id'); });
}

export function setAllSources(on) {
  const boxes = sourceBoxes();
  for (let i = 0; i < boxes.length; i++) boxes[i].checked = on;
}

export function updateSourceStats(reply) {
  const map = reply && typeof reply === 'object' ? reply : {};
  const widest = heldWidest(counter('srcGrid'));
  const badges = $('srcGrid').querySelectorAll('.src-stat');
  for (let i = 0; i < badges.length; i++) {
    const b = badges[i];
    const id = b.getAttribute('data-stat');
    const st = Object.prototype.hasOwnProperty.call(map, id) ? map[id] : null;
    b.classList.remove('ok', 'bad');
    if (!st || typeof st !== 'object') {
      setLiveText(b, '', widest);
      b.title = '还没采集过';
      continue;
    }
    const lastWords = numOr0(st.last_words);
    const fail = numOr0(st.fail);
    let tip = '成功 ' + numOr0(st.ok) + ' 次 / 失败 ' + fail + ' 次 / 累计 ' + numOr0(st.words) + ' 词';
    if (textOf(st.last_err) !== '') tip += '\n最近错误：' + textOf(st.last_err);
    if (lastWords > 0) {
      setLiveText(b, String(lastWords), widest);
      b.classList.add('ok');
    } else if (fail > 0) {
      setLiveText(b, '\u00d7', widest);
      b.classList.add('bad');
    } else {
      setLiveText(b, '0', widest);
    }
    b.title = tip;
  }
}

export function refreshSourceStats() {
  return invoke('mine_source_stats').then(function (reply) {
    counter('srcGrid').waiting = { reply: reply };
    paintLater();
  }, function () {});
}
