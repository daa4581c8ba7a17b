"""Collection view and live run display in the WebKit engine with a fake
back end: the start configuration, refusals, events, log, badges, import."""
import json
import os
import re
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_support.fixtures import Error, display, page, session  # noqa: E402,F401


def start(p, keywords='抖音\n快手', **fields):
    p.set_field('kwInput', keywords, event=None)
    for k, v in fields.items():
        p.set_field(k, v)
    p.click('btnStart')


def log_lines(p):
    p.frame()
    return p.js("return Array.from(document.querySelectorAll('#logBox .log-line'))"
                ".map(l => Array.from(l.children).map(c => c.className + '=' + c.textContent))")


def tick(count=0, done=0, errors=0, elapsed=0, running=True, max_count=2000):
    return ('mine://tick', {'running': running, 'count': count, 'queue': count, 'done_keywords': done,
                            'errors': errors, 'elapsed_ms': elapsed, 'max_count': max_count, 'save_path': '',
                            'finished': not running, 'message': ''})


def batch(*words, source='百度下拉', seed='抖音'):
    return ('mine://batch', {'items': [[source, seed, w] for w in words]})


def test_start_sends_the_configuration_and_shows_the_run(page):
    start(page, keywords=' 抖音 \n\n快手\n抖音\n')
    cfg = page.backend.wait_for_call('mine_start')[0]['cfg']
    assert list(cfg) == ['keywords', 'sources', 'delay_ms', 'max_count', 'concurrency', 'require_contains',
                         'banned', 'min_len', 'max_len', 'save_dir', 'write_file']
    assert cfg['keywords'] == ['抖音', '快手', '抖音']
    assert cfg['sources'] == ['baidu_pc', 'baidu_m_sug', 'so360_sug', 'sm_rel', 'sm_sug', 'sogou_sug',
                              'bili_sug', 'taobao_sug', 'bing_sug']
    assert (cfg['delay_ms'], cfg['max_count'], cfg['concurrency'], cfg['min_len'], cfg['max_len']) == \
        (300, 2000, 6, 2, 40)
    assert cfg['require_contains'] is False and cfg['write_file'] is True
    assert len(cfg['banned']) == 11 and cfg['save_dir'] == '/opt/lanxi/data'
    page.wait(lambda: page.prop('btnStart', 'disabled'), what='start disabled')
    assert page.prop('btnStop', 'disabled') is False
    assert page.text('runState') == '采集中\u2026'
    assert page.prop('runState', 'className') == 'runstate running'
    assert page.text('statRule') == '规则：不限原词'
    lines = log_lines(page)
    assert [l[1:] for l in lines] == [['s=[系统]', 'm=开始采集 → 共 3 个种子词 / 9 个来源'],
                                      ['s=[系统]', 'm=过滤规则 → 不限原词 · 长度 2-40 · 过滤词 11 个']]
    assert re.fullmatch(r't=\d\d:\d\d:\d\d', lines[0][0])
    assert page.js('return __lanxi_page.state.running') is True
    assert page.storage('lx_mine_settings_v2') is not None, 'a start saves the settings'


FIELD_CASES = [
    # delay, max, conc, min, max_len -> delay_ms, max_count, concurrency, min_len, max_len
    (('0', '0', '0', '0', '99'), (0, 2000, 6, 2, 99)),
    (('-5', '-5', '40', '2.9', '0.5'), (0, 1, 16, 2, 40)),
    (('1e3', '3.9', '-1', '-3', ''), (1, 3, 1, 1, 40)),
    (('', '', '', '', '1'), (0, 2000, 6, 2, 1)),
    (('60001', '200001', '16', '61', '61'), (60001, 200001, 16, 61, 61)),
]


@pytest.mark.parametrize('typed,sent', FIELD_CASES)
def test_field_numbers_in_the_configuration(page, typed, sent):
    ids = ('delayInput', 'maxInput', 'concInput', 'minLen', 'maxLen')
    page.set_field('kwInput', 'k', event=None)
    for i, v in zip(ids, typed):
        # number fields take text as typed (set through the value, as a user's keys would)
        page.js("document.getElementById(arguments[0]).value = arguments[1]", i, v)
        assert page.value(i) == v, 'the number field refused the text %r' % v
    page.click('btnStart')
    cfg = page.backend.wait_for_call('mine_start')[0]['cfg']
    assert (cfg['delay_ms'], cfg['max_count'], cfg['concurrency'], cfg['min_len'], cfg['max_len']) == sent


def test_refusals_before_any_command(page):
    page.set_field('kwInput', ' \n\u3000\n', event=None)
    page.js("document.querySelector('[data-view=\"settings\"]').click()")
    page.js('__lanxi_page.startMining()')   # its button is out of sight in the settings view
    page.wait_toast('请先输入关键词（一行一个）')
    assert 'active' in page.prop('wv-collect', 'className')
    page.set_field('kwInput', '抖音', event=None)
    page.click('btnSrcNone')
    page.click('btnStart')
    page.wait_toast('请至少勾选一个数据来源')
    assert page.called('mine_start') == 0
    page.click('btnSrcAll')
    assert page.js("return document.querySelectorAll('#srcGrid input:checked').length") == 13


def test_rejected_start_leaves_the_page_idle(page):
    page.backend.set('mine_start', Error('已有采集任务在运行（来自 http://127.0.0.1:9/x）'))
    start(page)
    page.wait_toast('已有采集任务在运行（来自 服务器）')
    assert page.prop('btnStart', 'disabled') is False
    assert page.prop('btnStop', 'disabled') is True
    assert page.text('runState') == '就绪'
    assert page.js("return document.querySelectorAll('.live').length") == 0, 'no counter stays held'
    assert log_lines(page) == []


def chip_border(p, id_):
    return p.js("return getComputedStyle(document.getElementById(arguments[0])).borderTopColor", id_)


def test_ticks_batches_and_done_drive_the_display(page):
    start(page)
    page.wait_run_started()
    page.emit(tick(count=5, done=1, errors=2, elapsed=3725999))
    assert page.text('runState') == '采集中\u2026 5/2000'
    # every chip keeps the one chip border; only its fill and text change
    assert chip_border(page, 'runState') == chip_border(page, 'statCount') == 'rgb(230, 233, 239)'
    assert [page.text(i) for i in ('navResultCount', 'wbCount', 'wbQueue', 'wbElapsed', 'statCount', 'statErr')] \
        == ['5', '已采集 5 条', '已查询 1 词', '用时 01:02:05', '5 条', '失败 2 次']
    assert page.text('wbState') == '就绪'
    page.emit(batch(*['词%d' % i for i in range(20)]))
    lines = log_lines(page)
    assert len(lines) == 2 + 8, 'a batch logs its last 8 items'
    assert lines[2][1:] == ['s=[百度下拉]', 'm=抖音 → 词12']
    assert lines[-1][1:] == ['s=[百度下拉]', 'm=抖音 → 词19']
    assert page.text('resultFootTip') == '共 20 条'
    assert page.js("return document.querySelectorAll('#resultBody tr').length") == 20
    page.click('btnStop')
    page.backend.wait_for_call('mine_stop')
    assert page.text('runState') == '正在停止\u2026'
    assert page.prop('runState', 'className') == 'runstate'
    assert page.prop('btnStop', 'disabled') is True and page.prop('btnStart', 'disabled') is True
    page.emit(tick(count=20, done=2))   # the keyword under way still ends with a tick
    assert page.text('runState') == '采集中\u2026 20/2000'
    page.backend.set('mine_stats', {'avg_len': 6.0, 'count': 20, 'done_keywords': 2, 'errors': 3})
    page.emit(('mine://done', {'count': 20, 'elapsed_ms': 10, 'reason': '已停止', 'save_path': '/tmp/o/长尾词_1.txt'}))
    page.wait(lambda: page.text('statAvg') == '平均 6 字', what='stats after done')
    assert page.text('runState') == '已停止'
    assert page.prop('runState', 'className') == 'runstate done'
    assert chip_border(page, 'runState') == chip_border(page, 'statCount')
    assert page.prop('btnStart', 'disabled') is False and page.prop('btnStop', 'disabled') is True
    assert page.text('wbSave') == '已保存：/tmp/o/长尾词_1.txt'
    assert page.prop('wbSave', 'title') == '/tmp/o/长尾词_1.txt'
    assert page.text('statErr') == '失败 3 次'
    assert log_lines(page)[-1][1:] == ['s=[系统]', 'm=采集结束 → 20 条（已停止）']
    page.backend.wait_for_call('mine_source_stats')


def test_done_without_reason_or_path(page):
    page.js("document.getElementById('wbSave').textContent = '已保存：旧'")
    page.backend.set('mine_stats', Error('x'))
    page.emit(('mine://done', {}))
    page.wait(lambda: page.text('runState') == '完成', what='done chip')
    assert page.text('wbSave') == '已保存：旧'
    assert log_lines(page)[-1][2] == 'm=采集结束 → 0 条（完成）'


def test_a_failed_write_is_logged_once_and_done_says_the_file_is_incomplete(page):
    page.backend.set('mine_stats', Error('x'))
    failure = '写入失败：No space left on device'
    done = ('mine://done', {'count': 9, 'reason': '完成', 'save_path': '/tmp/o/长尾词_1.txt', 'write_error': failure})
    # As it happens: the batch of the failing group carries it, and the log says so then.
    page.emit(('mine://batch', {'items': [['百度PC', 'k', 'w1']], 'write_error': failure}))
    page.wait(lambda: 'm=' + failure in [line[2] for line in log_lines(page)], what='failure logged')
    page.emit(('mine://batch', {'items': [['百度PC', 'k', 'w2']]}))
    page.emit(done)
    page.wait(lambda: page.text('runState') == '完成', what='done chip')
    assert page.text('wbSave') == '未保存完整：/tmp/o/长尾词_1.txt（' + failure + '）'
    messages = [line[2] for line in log_lines(page)]
    assert messages.count('m=' + failure) == 1
    assert messages[-1] == 'm=采集结束 → 9 条（完成）'
    # A done that brings a failure the log has not seen says it there.
    page.emit(done)
    page.wait(lambda: log_lines(page)[-1][2] == 'm=' + failure, what='failure logged at the end')


def test_a_run_without_its_file_says_why_once_and_no_run_shows_another_runs_file(page):
    page.js("document.getElementById('wbSave').textContent = '已保存：/tmp/o/长尾词_0.txt'")
    page.backend.set('mine_stats', Error('x'))
    why = '无法创建输出文件（Not a directory）'
    status = page.backend.replies['mine_status']
    page.backend.set('mine_status', dict(status, save_error=why))
    start(page)
    page.wait(lambda: page.text('wbSave') == '未保存：' + why, what='the status line says why')
    assert [line[2] for line in log_lines(page)][2:] == ['m=' + why]
    page.emit(tick(count=3, done=1))
    page.emit(('mine://done', {'count': 3, 'reason': '完成', 'save_path': '', 'save_error': why}))
    page.wait(lambda: page.text('runState') == '完成', what='done chip')
    assert page.text('wbSave') == '未保存：' + why
    assert [line[2] for line in log_lines(page)].count('m=' + why) == 1

    # The next run has its file: until its end the line names no file at all.
    page.backend.set('mine_status', status)
    start(page)
    page.backend.wait_for_call('mine_status', 2)
    page.wait(lambda: page.prop('btnStart', 'disabled'), what='second run started')
    assert page.text('wbSave') == ''
    assert 'm=' + why not in [line[2] for line in log_lines(page)]


def test_log_keeps_400_lines(page):
    page.js("for (let i = 0; i < 401; i++) __lanxi_page.addLog('s', '', 'w' + i)")
    lines = log_lines(page)
    assert len(lines) == 400
    assert lines[0][2] == 'm=w1' and lines[-1][2] == 'm=w400'
    # the log scrolled to its end
    assert page.js("const b = document.getElementById('logBox'); return b.scrollHeight - b.scrollTop - b.clientHeight") < 2


def test_log_parts_stand_side_by_side(page):
    page.emit(batch('词'))
    page.frame()
    gaps = page.js("""const l = document.querySelector('#logBox .log-line');
      const [t, s, m] = Array.from(l.children).map(c => c.getBoundingClientRect());
      return [s.left - t.right, m.left - s.right, t.top === s.top && s.top === m.top]""")
    assert gaps == [8, 8, True]


def test_log_message_reads_whole_from_short_text_nodes(page):
    # WebKit caches the line breaks of every text of 5 or more characters that
    # leaves the layout; the log's messages stand in shorter text nodes, also
    # when a line is reused for a longer or a shorter message
    words = ['长尾关键词挖掘工具下载安装', '词', '', '😀😀😀 a😀b', 'iphone 15 pro max 256g',
             '四个字符', '五个字符啊', 'x']
    page.js("for (let i = 0; i < 400; i++) __lanxi_page.addLog('s', '', 'w' + i)")
    page.js("for (const w of arguments[0]) __lanxi_page.addLog('百度下拉', '抖音', w)", words)
    page.frame()
    got = page.js("""return Array.from(document.querySelectorAll('#logBox .log-line .m')).slice(-arguments[0])
                     .map(m => Array.from(m.childNodes).map(n => n.data))""", len(words))
    for nodes, word in zip(got, words):
        assert ''.join(nodes) == '抖音 → ' + word
        assert all(0 < len(n.encode('utf-16-le')) // 2 < 5 for n in nodes), nodes
    assert log_lines(page)[-1][2] == 'm=抖音 → x'


def test_burst_of_batches_is_cheap_and_complete(page):
    # 5,000 batches in one delivery: every result kept, the log bounded
    page.js("""const ev = [];
               for (let i = 0; i < 5000; i++) ev.push(['mine://batch', {items: [['百度下拉', 'k', 'w' + i], ['必应下拉', 'k', 'v' + i]]}]);
               __lanxi_deliver(ev);""")
    assert page.js('return __lanxi_page.state.results.length') == 10000
    lines = log_lines(page)
    assert len(lines) == 400 and lines[-1][2] == 'm=k → v4999'
    assert page.js("return document.querySelectorAll('#resultBody tr').length") == 500
    assert page.text('resultFootTip') == '共 10000 条'


LOG_BATCHES = 60   # of 20 words: 480 lines logged, 80 more than the log keeps


@pytest.mark.parametrize('per_delivery', [1, 7, LOG_BATCHES], ids=['a batch a frame', 'seven a frame', 'all in one'])
def test_the_log_ends_with_the_same_lines_however_many_batches_land_in_a_frame(page, per_delivery):
    batches = [batch(*['词%d_%d' % (b, i) for i in range(20)], seed='种%d' % b) for b in range(LOG_BATCHES)]
    events = batches + [('mine://done', {'count': 20 * LOG_BATCHES, 'reason': '完成'})]
    for at in range(0, len(events), per_delivery):
        page.emit(*events[at:at + per_delivery])
    page.wait(lambda: page.text('runState') == '完成', what='the end')
    logged = ['种%d → 词%d_%d' % (b, b, i) for b in range(LOG_BATCHES) for i in range(12, 20)]
    assert log_messages(page) == logged[-399:] + ['采集结束 → 1200 条（完成）']
    # kept at its end: the last line in sight
    assert page.js("""const box = document.getElementById('logBox').getBoundingClientRect();
      const last = Array.from(document.querySelectorAll('#logBox .log-line')).pop().getBoundingClientRect();
      return last.top >= box.top && last.bottom <= box.bottom + 1""")


def test_quiet_mode_stores_without_drawing(page):
    page.click('quietMode')
    assert page.js('return __lanxi_page.state.quiet') is True
    start(page)
    page.wait_run_started()
    page.emit(batch('a', 'b', 'c'))
    assert page.js('return __lanxi_page.state.results.length') == 3
    assert len(log_lines(page)) == 2
    assert page.js("return document.querySelectorAll('#resultBody tr').length") == 0
    page.emit(('mine://done', {'count': 3, 'reason': '完成'}))
    page.wait(lambda: page.js("return document.querySelectorAll('#resultBody tr').length") == 3, what='redraw at done')
    assert len(log_lines(page)) == 3


def test_source_badges_follow_the_statistics(page):
    page.backend.set('mine_source_stats', {
        'baidu_pc': {'fail': 0, 'last_err': '', 'last_words': 12, 'ok': 3, 'words': 30},
        'so360_sug': {'fail': 2, 'last_err': '超时', 'last_words': 0, 'ok': 1, 'words': 4},
        'sm_rel': {'fail': 0, 'last_err': '', 'last_words': 0, 'ok': 2, 'words': 0},
    })
    start(page)
    page.wait_run_started()
    before = page.called('mine_source_stats')
    page.emit(tick(), tick())
    assert page.called('mine_source_stats') == before
    page.emit(tick())
    assert page.called('mine_source_stats') == before + 1

    def badge(id_):
        return page.js("const b = document.querySelector('[data-stat=\"' + arguments[0] + '\"]');"
                       "return [b.textContent, b.className, b.title]", id_)
    page.wait(lambda: badge('baidu_pc')[0] == '12', what='badges painted')
    assert badge('baidu_pc') == ['12', 'src-stat ok', '成功 3 次 / 失败 0 次 / 累计 30 词']
    assert badge('so360_sug') == ['\u00d7', 'src-stat bad', '成功 1 次 / 失败 2 次 / 累计 4 词\n最近错误：超时']
    assert badge('sm_rel') == ['0', 'src-stat', '成功 2 次 / 失败 0 次 / 累计 0 词']
    assert badge('bing_sug') == ['', 'src-stat', '还没采集过']
    # a tick of a run that is not running changes neither the chip nor the tick count
    page.emit(tick(running=False, count=9))
    assert page.js('return __lanxi_page.state.statTick') == 3
    assert page.text('runState') == '采集中\u2026 0/2000'


# Every element beside a run's counters, by place and size: the counters
# write inside boxes of their own, and nothing else may move as they grow.
LAYOUT_PROBE = """
const els = document.querySelectorAll('#wv-collect .wview-head *, .wnav *, .workbar *, #srcGrid *');
const out = {};
els.forEach(function (e, i) {
  if (e.closest('.live') || e.closest('svg')) return;
  const r = e.getBoundingClientRect();
  out[i + ' ' + (e.id || e.className)] = [r.left, r.top, r.width, r.height].map(Math.round);
});
const cut = Array.from(document.querySelectorAll('.live')).filter(b => b.scrollWidth > b.clientWidth)
  .map(b => b.textContent);
return [out, cut];
"""


@pytest.mark.parametrize('started_by', ['page', 'watch folder'])
def test_counters_grow_to_the_run_limit_without_moving_the_page(page, started_by):
    stats = {'baidu_pc': {'fail': 0, 'last_err': '', 'last_words': 5, 'ok': 1, 'words': 5}}
    page.backend.set('mine_source_stats', stats)
    if started_by == 'page':
        start(page, maxInput='200000')
        page.wait_run_started()

    def show(count, done, elapsed_ms, elapsed_shown, words):
        stats['baidu_pc']['last_words'] = words
        page.backend.set('mine_source_stats', stats)
        page.emit(*[tick(count=count, done=done, elapsed=elapsed_ms, max_count=200000)] * 3)
        badge = "return document.querySelector('[data-stat=\"baidu_pc\"]').textContent"
        page.wait(lambda: page.text('wbElapsed') == '用时 ' + elapsed_shown and
                  page.text('navResultCount') == str(count) and page.js(badge) == str(words), what='counters painted')
        return page.js(LAYOUT_PROBE)

    first, cut = show(1, 1, 1000, '00:00:01', 5)
    assert cut == []
    last, cut = show(200000, 200002, 35999000, '09:59:59', 123)
    assert cut == [], 'a counter at the run limit shows in full'
    assert page.text('runState') == '采集中\u2026 200000/200000'
    assert page.text('wbQueue') == '已查询 200002 词'
    moved = {k: (first[k], last[k]) for k in first if first[k] != last.get(k)}
    assert moved == {}
    page.emit(('mine://done', {'count': 200000, 'reason': '完成'}))
    assert page.js("return document.querySelectorAll('.live').length") == 0, 'its end frees the counters'


def shown_in_full(p, selector):
    """Whether the counter shows its whole text in a box of non-zero size."""
    return p.js("""const el = document.querySelector(arguments[0]);
      const box = el.querySelector('.live') || el;
      const r = box.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && box.scrollWidth <= box.clientWidth && box.scrollHeight <= box.clientHeight""",
                selector)


def collapse_sidebar(p):
    p.click('btnCollapse')


def open_view(name):
    return lambda p: p.js("document.querySelector('[data-view=\"' + arguments[0] + '\"]').click()", name)


# A counter out of sight when a run starts: hidden how, shown again how, the counters then checked.
HIDDEN_AT_START = [
    (collapse_sidebar, collapse_sidebar, ['#navResultCount']),
    (open_view('result'), open_view('collect'), ['#runState', '[data-stat="baidu_pc"]']),
]


@pytest.mark.parametrize('hide,show,counters', HIDDEN_AT_START, ids=['sidebar collapsed', 'result view shown'])
def test_a_counter_hidden_at_the_start_shows_in_full_once_shown(page, hide, show, counters):
    page.backend.set('mine_source_stats', {'baidu_pc': {'fail': 0, 'last_err': '', 'last_words': 5, 'ok': 1, 'words': 5}})
    page.set_field('kwInput', '抖音', event=None)
    hide(page)
    page.js('__lanxi_page.startMining()')   # as its button does; the button may be out of sight
    page.wait_run_started()
    # written while hidden, then again with the same texts once shown
    for step in (None, show):
        if step:
            step(page)
        page.emit(*[tick(count=7, done=1)] * 3)
        page.settle()   # the third tick's statistics painted too
    assert page.text('navResultCount') == '7' and page.text('runState') == '采集中\u2026 7/2000'
    assert page.js("return document.querySelector('[data-stat=\"baidu_pc\"]').textContent") == '5'
    for selector in counters:
        assert shown_in_full(page, selector), selector


def test_import_appends_only_new_keywords(page):
    page.set_field('kwInput', ' 抖音 \n\n快手', event=None)
    page.backend.set('pick_keyword_file', {'keywords': ['快手', '微博', '微博', 'b站'], 'name': 'kw.txt',
                                           'ok': True, 'path': '/x/kw.txt'})
    page.click('btnKwImport')
    page.wait_toast('已从 kw.txt 导入 2 个关键词')
    assert page.value('kwInput') == '抖音\n快手\n微博\nb站'
    assert page.text('kwCount') == '4 个关键词'
    page.backend.set('pick_keyword_file', {'keywords': [], 'name': 'empty.txt', 'ok': True, 'path': '/x/e.txt'})
    page.click('btnKwImport')
    page.wait_toast('empty.txt 里的关键词都已存在')
    page.backend.set('pick_keyword_file', {'keywords': [], 'msg': '文件太大（超过 8MB）', 'name': '', 'ok': False,
                                           'path': '/x/big.txt'})
    page.click('btnKwImport')
    page.wait_toast('文件太大（超过 8MB）')
    page.backend.set('pick_keyword_file', {'keywords': [], 'name': '', 'ok': False, 'path': ''})
    page.click('btnKwImport')
    page.backend.wait_for_call('pick_keyword_file', 4)
    page.settle()
    assert page.toasts_left() == [], 'a cancelled pick shows no toast'


def test_save_folder_fields_and_picker(page):
    page.set_field('saveDirInput2', '  /srv/a  ')
    assert page.js('return __lanxi_page.state.saveDir') == '/srv/a'
    assert page.value('saveDirInput') == '/srv/a' == page.value('saveDirInput2')
    page.backend.set('pick_folder', {'ok': True, 'path': '/srv/picked'})
    page.click('btnPickDir')
    page.wait_toast('保存目录已更新')
    assert page.backend.calls_of('pick_folder') == [{'title': '选择长尾词保存目录'}]
    assert page.value('saveDirInput2') == '/srv/picked'
    page.click('btnOpenDir')
    assert page.backend.wait_for_call('open_path') == [{'path': '/srv/picked'}]
    # a change of the collection view's field is saved at once
    page.set_field('saveDirInput', '/srv/b')
    assert json.loads(page.storage('lx_mine_settings_v2'))['saveDir'] == '/srv/b'


def results_words(p):
    return p.js('const r = __lanxi_page.state.results; return Array.from({length: r.length}, (_, i) => r.at(i).kw)')


def log_messages(p):
    return [line[2][2:] for line in log_lines(p)]


def done(count):
    return ('mine://done', {'count': count, 'reason': '完成'})


def own_run(*words, end=True, while_asking=(), after_answer=()):
    """The page's own run: its start, a batch, its end; the run before it
    sends `while_asking` while the start waits for its answer and
    `after_answer` just after it."""
    def run(p):
        if while_asking:
            p.backend.hold('mine_start')
        start(p)
        if while_asking:
            p.backend.wait_for_call('mine_start')
            p.emit(*while_asking)
            p.backend.release('mine_start')
        p.wait_run_started()
        if after_answer:
            p.emit(*after_answer)
        p.emit(batch(*words, seed='页'), tick(count=len(words)))
        if end:
            p.emit(done(len(words)))
            p.wait(lambda: not p.prop('btnStart', 'disabled'), what='the run to end')
    return run


def other_run(*words, first='batch', end=True):
    """A run the page did not start: its first event (a batch or a running
    tick), a batch of `words`, its end."""
    def run(p):
        events = [tick(count=0, max_count=50)] if first == 'tick' else []
        if words:
            events.append(batch(*words, seed='挂机'))
        if first != 'tick':
            events.append(tick(count=len(words), max_count=50))
        if end:
            events.append(done(len(words)))
        p.emit(*events)
    return run


OWN_LOG = ['开始采集 → 共 2 个种子词 / 9 个来源', '过滤规则 → 不限原词 · 长度 2-40 · 过滤词 11 个']

# runs in order -> the words of the list, the log's messages, whether the
# page's own run and held counters go on
RUN_SEQUENCES = {
    'a batch begins it': (
        [own_run('页1'), other_run('外1', '外2')],
        ['外1', '外2'], ['挂机 → 外1', '挂机 → 外2', '采集结束 → 2 条（完成）'], False, False),
    'a running tick begins it': (
        [own_run('页1'), other_run(first='tick', end=False)], [], [], False, True),
    'two in a row': (
        [other_run('外1'), other_run('二1', '二2', end=False)], ['二1', '二2'], ['挂机 → 二1', '挂机 → 二2'], False, True),
    'the page\'s own run after one that ends while its start waits': (
        [other_run('外1', end=False), own_run('页1', end=False, while_asking=[done(1)])],
        ['页1'], OWN_LOG + ['页 → 页1'], True, True),
    'the page\'s own run taken before the last events of the one before arrive': (
        [other_run('外1', end=False),
         own_run('页1', end=False, after_answer=[batch('外2', seed='挂机'), tick(count=2, max_count=50), done(2)])],
        ['页1'], OWN_LOG + ['页 → 页1'], True, True),
}


@pytest.mark.parametrize('case', list(RUN_SEQUENCES))
def test_the_list_and_log_follow_runs_the_page_did_not_start(page, case):
    runs, words, messages, running, held = RUN_SEQUENCES[case]
    for run in runs:
        run(page)
    assert results_words(page) == words
    assert log_messages(page) == messages
    assert page.js('return __lanxi_page.state.running') is running
    assert (page.js("return document.querySelectorAll('.live').length") > 0) is held


def test_a_run_the_page_did_not_start(page):
    # a watch-folder run: its first event empties the page's list, its events
    # drive the display, the page stays idle
    own_run('页1', '页2')(page)
    page.js("document.getElementById('wbSave').textContent = '已保存：/tmp/o/长尾词_0.txt'")
    page.emit(tick(count=7, done=2, max_count=50))
    assert results_words(page) == [] and log_lines(page) == []
    page.wait(lambda: page.text('wbSave') == '', what='the status line names no other run\'s file')
    assert page.text('runState') == '采集中\u2026 7/50'
    assert page.prop('btnStart', 'disabled') is False and page.js('return __lanxi_page.state.running') is False
    page.emit(batch('挂机词'))
    assert page.js('return __lanxi_page.state.results.length') == 1
    page.backend.set('mine_start', Error('已有采集任务在运行'))
    page.backend.hold('mine_start')
    start(page)
    page.backend.wait_for_call('mine_start')
    page.emit(batch('挂机词2'), tick(count=2, done=3, max_count=50))   # still the other run's
    page.backend.release('mine_start')
    page.wait_toast('已有采集任务在运行')
    assert results_words(page) == ['挂机词', '挂机词2'], 'a refused start keeps the list'
    page.emit(tick(count=3, done=4, max_count=50))
    assert page.text('runState') == '采集中\u2026 3/50'
    assert page.js("return document.querySelectorAll('.live').length") > 0, 'its counters stay held'
