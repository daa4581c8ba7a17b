"""Result, filter and settings views in the WebKit engine with a fake back
end: paging, export, clearing, banned list, watch-folder panel, untrusted
words shown as text, and a screenshot of the page."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_support.fixtures import Error, clocked, display, page, session  # noqa: E402,F401

ARTIFACTS = os.environ.get('LANXI_ARTIFACTS') or os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                    '..', '..', 'build', 'artifacts')


def rows(p):
    return p.js("return document.querySelectorAll('#resultBody tr').length")


def feed(p, n, per_batch=50):
    p.js("""const n = arguments[0], per = arguments[1], ev = [];
            for (let i = 0; i < n; i += per) {
              const items = [];
              for (let j = i; j < Math.min(n, i + per); j++) items.push(['百度下拉', '种子' + (j % 7), '词' + j]);
              ev.push(['mine://batch', {items: items}]);
            }
            __lanxi_deliver(ev);""", n, per_batch)
    p.frame()


def show(p, view):
    p.js("document.querySelector('[data-view=\"' + arguments[0] + '\"]').click()", view)


def test_table_pages_by_500(page):
    feed(page, 1200)
    assert page.text('resultFootTip') == '共 1200 条', 'batches past the limit only set the footer'
    show(page, 'result')
    assert rows(page) == 500
    assert page.text('resultFootTip') == '已显示 500 / 共 1200 条'
    assert page.prop('btnLoadMore', 'hidden') is False
    first = page.js("return Array.from(document.querySelector('#resultBody tr').children).map(c => [c.className, c.textContent])")
    assert first == [['', '1'], ['kw', '词0'], ['', '种子0'], ['', '百度下拉']]
    page.click('btnLoadMore')
    assert rows(page) == 1000
    page.click('btnLoadMore')
    assert rows(page) == 1200
    assert page.text('resultFootTip') == '共 1200 条'
    assert page.prop('btnLoadMore', 'hidden') is True
    assert page.el('btnLoadMore').is_displayed() is False
    last = page.js("return Array.from(document.querySelectorAll('#resultBody tr')).pop().firstElementChild.textContent")
    assert last == '1200'
    # the head row stays in view while the rows scroll under it
    page.js("document.querySelector('.result-wrap').scrollTop = 5000")
    top = page.js("const w = document.querySelector('.result-wrap').getBoundingClientRect();"
                  "const h = document.querySelector('.result-table th').getBoundingClientRect();"
                  "return Math.round(h.top - w.top)")
    assert abs(top) <= 1


def test_view_opened_between_batches_keeps_its_redraw(page):
    # the view opens after a batch that fitted and one past the limit, before
    # the page's next frame: its own redraw is the newest and stays
    page.js("""const batch = (from) => { const items = [];
                 for (let j = from; j < from + 300; j++) items.push(['百度下拉', '种子', '词' + j]);
                 return ['mine://batch', {items: items}]; };
               __lanxi_deliver([batch(0), batch(300)]);
               document.querySelector('[data-view="result"]').click();""")
    page.frame()
    assert rows(page) == 500
    assert page.text('resultFootTip') == '已显示 500 / 共 600 条'
    assert page.prop('btnLoadMore', 'hidden') is False


def test_rows_follow_the_scroll_when_many_are_drawn(page):
    # only the rows near the view are laid out: what shows at a scroll
    # position must still be the rows that belong there
    feed(page, 3000, per_batch=1000)
    show(page, 'result')
    for _ in range(5):
        page.click('btnLoadMore')
    assert rows(page) == 3000
    seen = "const w = document.querySelector('.result-wrap'), r = w.getBoundingClientRect();" \
           "const at = y => { const e = document.elementFromPoint(r.left + 30, y); return e ? +e.textContent : 0; };" \
           "return [at(r.top + 60), at(r.bottom - 10), w.scrollHeight, w.clientHeight];"
    head = page.js("return document.querySelector('.result-table thead').getBoundingClientRect().height")
    row = page.js("const r = document.querySelectorAll('#resultBody tr');"
                  "return (r[20].getBoundingClientRect().top - r[10].getBoundingClientRect().top) / 10")
    top, bottom, height, view = page.js(seen)
    assert top == 1
    assert abs(height - (head + 3000 * row)) <= 5, 'the scroll height is that of every row drawn'

    def row_at(y):
        return int((y - head) // row) + 1
    for scroll in (50000, 77777):
        page.js("document.querySelector('.result-wrap').scrollTop = arguments[0]", scroll)
        page.frame()
        top, bottom, height_now, _ = page.js(seen)
        assert abs(height_now - height) <= 2
        assert abs(top - row_at(scroll + 60)) <= 1 and abs(bottom - row_at(scroll + view - 10)) <= 1
    page.js("document.querySelector('.result-wrap').scrollTop = 1e9")
    page.frame()
    assert page.js(seen)[1] == 3000


def test_live_batches_within_the_limit_redraw(page):
    show(page, 'result')
    feed(page, 499, per_batch=499)
    assert rows(page) == 499
    feed(page, 2, per_batch=2)   # 501: the first page fills up, and no row past it
    assert rows(page) == 500
    assert page.text('resultFootTip') == '共 501 条'
    assert page.prop('btnLoadMore', 'hidden') is True
    feed(page, 3, per_batch=3)   # past the first page the rows drawn stay
    assert rows(page) == 500
    page.emit(('mine://done', {'count': 504, 'reason': '完成'}))
    page.wait(lambda: page.text('resultFootTip') == '已显示 500 / 共 504 条', what='redraw at done')
    assert rows(page) == 500 and page.prop('btnLoadMore', 'hidden') is False


# batch sizes, one delivery each -> rows drawn: the first page fills from
# whatever the list holds, whatever the size of the batch that brings it
FIRST_PAGE_FILLS = [([600], 500), ([100, 2000], 500), ([1, 499], 500), ([30], 30)]


@pytest.mark.parametrize('batches, drawn', FIRST_PAGE_FILLS)
@pytest.mark.parametrize('view', ['collect', 'result'])
def test_the_first_page_of_rows_fills_for_any_batch_size(page, view, batches, drawn):
    show(page, view)
    for n in batches:
        feed(page, n, per_batch=n)
    show(page, 'collect')   # no redraw of its own
    got = table_rows(page)
    assert [r[0] for r in got] == [str(i + 1) for i in range(drawn)]
    assert got[-1][1] == page.js('return __lanxi_page.state.results.at(arguments[0]).kw', drawn - 1)
    assert page.text('resultFootTip') == '共 %d 条' % sum(batches)


def test_a_large_first_batch_fills_the_first_page_a_few_rows_a_frame(clocked):
    # the run's first frames draw no more rows than a screen holds; the
    # clocked page has no timer to paint between frames
    page = clocked
    show(page, 'result')
    drawn = page.driver.execute_async_script("""
      const done = arguments[arguments.length - 1], items = [], counts = [];
      for (let j = 0; j < 2000; j++) items.push(['百度下拉', '种子', '词' + j]);
      __lanxi_deliver([['mine://batch', {items: items}]]);
      (function next() {
        requestAnimationFrame(function () {
          counts.push(document.querySelectorAll('#resultBody tr').length);
          if (__lanxi_page.paintWaiting()) next(); else done(counts);
        });
      })();""")
    steps = [b - a for a, b in zip([0] + drawn, drawn)]
    assert drawn[-1] == 500 and max(steps) <= 20, drawn
    assert page.text('resultFootTip') == '共 2000 条'


def test_export_refused_on_an_empty_list(page):
    show(page, 'result')
    page.click('btnExportCsv')
    page.wait_toast('还没有采集结果可导出')
    assert page.called('mine_export') == 0


def test_export_sends_folder_and_format(clocked):
    page = clocked
    feed(page, 3)
    show(page, 'result')
    page.click('btnExportCsv')
    page.wait_toast('已导出：/opt/lanxi/data/长尾词导出_20260101120000.txt')
    page.click('btnExportTxt')
    page.backend.wait_for_call('mine_export', 2)
    assert page.backend.calls_of('mine_export') == [{'dir': '/opt/lanxi/data', 'csv': True},
                                                    {'dir': '/opt/lanxi/data', 'csv': False}]
    # the success toast stays 2600 ms
    page.settle()
    page.advance(2599)
    assert page.toast() == '已导出：/opt/lanxi/data/长尾词导出_20260101120000.txt'
    page.advance(1)
    assert page.toast() is None
    page.backend.set('mine_export', Error('写入失败：/root/x（http://a.b/c）'))
    page.click('btnExportTxt')
    page.wait_toast('写入失败：/root/x（服务器）')


COUNTERS = ('navResultCount', 'wbCount', 'wbQueue', 'wbElapsed', 'statCount', 'statAvg', 'statErr', 'statRule')
CLEARED_STORE = [
    # no run: the back end empties its store
    (False, {'avg_len': 0, 'count': 0, 'done_keywords': 0, 'errors': 0}, {'done_keywords': 0, 'elapsed_ms': 0},
     ['0', '已采集 0 条', '已查询 0 词', '用时 00:00:00', '0 条', '平均 0 字', '失败 0 次', '规则：—']),
    # a run goes on: the store keeps the run, which has grown since its last tick
    (True, {'avg_len': 6.5, 'count': 7, 'done_keywords': 2, 'errors': 1}, {'done_keywords': 2, 'elapsed_ms': 3725999},
     ['7', '已采集 7 条', '已查询 2 词', '用时 01:02:05', '7 条', '平均 6.5 字', '失败 1 次', '规则：不限原词']),
]


@pytest.mark.parametrize('running, store, status, shown', CLEARED_STORE)
def test_clear_results_counters_follow_the_store_and_refill(page, running, store, status, shown):
    page.set_field('kwInput', '抖音')
    page.click('btnStart')
    page.wait_run_started()
    page.emit(('mine://tick', {'running': True, 'count': 3, 'done_keywords': 1, 'errors': 0, 'elapsed_ms': 5000,
                               'max_count': 9}))
    feed(page, 3)
    if not running:
        page.backend.set('mine_stats', {'avg_len': 4, 'count': 3, 'done_keywords': 1, 'errors': 2})
        page.emit(('mine://done', {'count': 3, 'reason': '完成'}))
        page.settle()
        assert [page.text(i) for i in COUNTERS] == ['3', '已采集 3 条', '已查询 1 词', '用时 00:00:05', '3 条',
                                                     '平均 4 字', '失败 2 次', '规则：不限原词']
    page.backend.set('mine_stats', store)
    page.backend.set('mine_status', dict(page.backend.replies['mine_status'], running=running, count=store['count'],
                                         errors=store['errors'], **status))
    show(page, 'result')
    page.click('btnResultClear')
    page.wait_toast('结果已清空')
    page.settle()
    assert rows(page) == 0 and page.js('return __lanxi_page.state.results.length') == 0
    assert page.text('resultFootTip') == '共 0 条'
    assert page.js("return document.querySelectorAll('#logBox .log-line').length") == 0
    assert [page.text(i) for i in COUNTERS] == shown
    page.click('btnExportTxt')
    page.wait_toast('还没有采集结果可导出')
    feed(page, 2)
    assert rows(page) == 2


# Words the list stores as UTF-16 units and reads back: a pair of surrogates,
# a word longer than one piece of the read-back, one longer than a whole
# chunk of the list, an empty one, and an entry that is no triple at all.
LONG_WORD = '长' * 5000
HUGE_WORD = '巨' * 140000
ODD_ITEMS = [['百度下拉', '种子', '😀表情词'], ['抖音', '长词', LONG_WORD], ['抖音', '巨词', HUGE_WORD],
             ['必应下拉', '', ''], 'no triple']
ODD_ROWS = [['1', '😀表情词', '种子', '百度下拉'], ['2', LONG_WORD, '长词', '抖音'], ['3', HUGE_WORD, '巨词', '抖音'],
            ['4', '', '', '必应下拉'], ['5', '', '', '']]


def table_rows(p):
    return p.js("return Array.from(document.querySelectorAll('#resultBody tr'))"
                ".map(r => Array.from(r.children).map(c => c.textContent))")


def test_a_cleared_list_reuses_its_rows_and_log_lines_with_nothing_left_over(page):
    """After a page and a full log of results, a clear and a short batch: the
    rows and log lines are the new batch's alone, and its words read back
    as they came."""
    show(page, 'result')
    feed(page, 700, per_batch=10)
    assert rows(page) == 500
    page.click('btnResultClear')
    page.wait_toast('结果已清空')
    page.emit(('mine://batch', {'items': ODD_ITEMS}))
    page.frame()
    assert table_rows(page) == ODD_ROWS
    assert page.text('resultFootTip') == '共 5 条'
    log = page.js("return Array.from(document.querySelectorAll('#logBox .log-line .m')).map(m => m.textContent)")
    assert log == ['种子 \u2192 😀表情词', '长词 \u2192 ' + LONG_WORD, '巨词 \u2192 ' + HUGE_WORD, '', ''], \
        'only the new batch is logged'
    # more after the clear: the list grows from where it stands
    feed(page, 3)
    assert rows(page) == 8 and table_rows(page)[5] == ['6', '词0', '种子0', '百度下拉']


def test_failed_clear_changes_nothing(page):
    feed(page, 2)
    page.backend.set('mine_clear', Error('不会出现'))
    show(page, 'result')
    page.click('btnResultClear')
    page.backend.wait_for_call('mine_clear')
    page.settle()
    assert rows(page) == 2 and page.toasts_left() == []


def test_clear_cache(page):
    feed(page, 4)
    show(page, 'settings')
    page.click('btnClearCache')
    page.wait_toast('缓存已清理')
    assert page.text('cacheTip') == '已清理内存中的结果与日志（落盘文件不受影响）'
    assert page.js('return [__lanxi_page.state.results.length, __lanxi_page.state.displayLimit]') == [0, 500]


def test_banned_list_buttons(page):
    show(page, 'filter')
    page.set_field('bannedInput', '甲\n 乙 \n\n', event=None)
    assert page.text('bannedCount') == '2 个违禁词'
    page.click('btnBannedClear')
    assert page.value('bannedInput') == '' and page.text('bannedCount') == '0 个违禁词'
    page.click('btnBannedDefault')
    assert page.text('bannedCount') == '11 个违禁词'
    cfg_banned = page.js("return __lanxi_page.buildMineConfig(['k'], ['baidu_pc']).banned")
    assert cfg_banned == ['成人', '色情', '棋牌', 'QQ', '微信', 'V信', 'VX', 'qq', 'Qq', 'qQ', 'vx']


def test_watch_folder_switch_and_panel(page):
    show(page, 'settings')
    page.backend.set('idle_set', lambda a: Error('请先选择「待使用关键词目录」') if not a['dir'] else None)
    page.click('idleChk')
    page.wait_toast('请先选择「待使用关键词目录」')
    assert page.prop('idleChk', 'checked') is False
    page.click('btnIdleOpen')
    page.wait_toast('还没有选择目录')
    # pick a folder while off: only the field changes
    page.backend.set('pick_folder', {'ok': True, 'path': '/srv/watch'})
    page.click('btnIdleDir')
    page.wait(lambda: page.value('idleDirInput') == '/srv/watch', what='picked folder')
    assert page.backend.calls_of('pick_folder') == [{'title': '选择待使用关键词目录'}]
    assert len(page.backend.calls_of('idle_set')) == 1
    page.backend.set('idle_set', {'dir': '/srv/watch', 'enabled': True,
                                  'status': {'pending': 2, 'processed': 5, 'last_file': 'a.txt',
                                             'last_time': '2026-01-01 10:00:00', 'message': '挂机模式已启用'}})
    page.click('idleChk')
    page.wait_toast('挂机模式已启用')
    assert page.backend.calls_of('idle_set')[-1] == {'enabled': True, 'dir': '/srv/watch'}
    assert page.text('idleTip') == ('挂机中 \u00b7 待处理 2 个文件 \u00b7 累计已处理 5 个\n'
                                    '最近：a.txt（2026-01-01 10:00:00）\n挂机模式已启用')
    assert page.el('idleTip').text.count('\n') == 2, 'line feeds show as breaks'
    page.click('btnIdleOpen')
    assert page.backend.wait_for_call('open_path') == [{'path': '/srv/watch'}]
    page.backend.set('idle_set', None)
    page.click('idleChk')
    page.wait_toast('挂机模式已关闭')
    assert page.text('idleTip').startswith('未启用。打开后每 5 秒扫一次该目录里的 *.txt（一行一个关键词），有新文件')
    assert page.text('idleTip').endswith('\n此模式主要兼容墨瓦软件出品的配套软件，普通用户不用配置这个选项。')


def test_watch_folder_poll_every_5_s(clocked):
    page = clocked
    page.backend.set('idle_status', {'dir': '/srv/w', 'enabled': True, 'status': {'pending': 1}})
    before = page.called('idle_status')
    page.advance(4999)
    assert page.called('idle_status') == before
    page.advance(1)
    assert page.called('idle_status') == before + 1
    page.wait(lambda: page.value('idleDirInput') == '/srv/w', what='poll applied')
    assert page.prop('idleChk', 'checked') is True
    assert page.text('idleTip') == '挂机中 \u00b7 待处理 1 个文件 \u00b7 累计已处理 0 个'
    page.advance(5000)
    assert page.called('idle_status') == before + 2


MARKUP = '<img src=x onerror="window.__pwned=1">'


def test_words_with_markup_show_as_text(page):
    page.backend.set('mine_source_stats', {'baidu_pc': {'ok': 1, 'fail': 1, 'words': 1, 'last_words': 0,
                                                        'last_err': '<b onmouseover=x>err</b>'}})
    page.backend.set('pick_keyword_file', {'keywords': [MARKUP], 'name': '<i>n</i>.txt', 'ok': True, 'path': '/x'})
    page.emit(('mine://batch', {'items': [['<script>window.__pwned=2</script>', '<u>seed</u>', MARKUP]]}))
    page.emit(('mine://done', {'count': 1, 'reason': '<img src=y onerror="window.__pwned=3">', 'save_path': MARKUP}))
    page.click('btnKwImport')
    page.wait_toast('已从 <i>n</i>.txt 导入 1 个关键词')
    show(page, 'result')
    page.wait(lambda: page.js("return document.querySelector('[data-stat=\"baidu_pc\"]').title").endswith('err</b>'),
              what='badge tooltip')
    assert page.js("return document.querySelector('#resultBody td.kw').textContent") == MARKUP
    assert page.js("return document.querySelectorAll('#workShell img, #workShell script, #workShell u, #workShell i').length") == 0
    assert page.js('return window.__pwned') is None
    assert page.text('runState') == '<img src=y onerror="window.__pwned=3">'


def test_screenshot_at_window_size(page):
    os.makedirs(ARTIFACTS, exist_ok=True)
    page.set_field('kwInput', '抖音\n快手\n小红书', event=None)
    page.emit(('mine://batch', {'items': [['百度下拉', '抖音', '抖音极速版'], ['必应下拉', '快手', '快手小游戏'],
                                          ['360下拉', '小红书', '小红书网页版']]}))
    page.frame()
    assert page.js('return [innerWidth, innerHeight]') == [1180, 760]
    # the page never scrolls as a whole
    assert page.js('return [document.documentElement.scrollHeight, document.documentElement.scrollWidth]') == [760, 1180]
    path = os.path.join(ARTIFACTS, 'page-harness-1180x760.png')
    page.screenshot(path)
    page.screenshot(path)
    assert os.path.getsize(path) > 10000


def test_smallest_window_keeps_the_layout(session):
    session.fresh()
    try:
        session.resize_viewport(960, 620)
        geo = session.js("""const r = id => document.querySelector(id).getBoundingClientRect();
            return {left: r('.col-left').width, right: r('.col-right').width,
                    grid: r('#srcGrid').height, hintBottom: r('.src-hint').bottom, card: r('.src-card').bottom,
                    scroll: document.getElementById('srcGrid').scrollHeight > document.getElementById('srcGrid').clientHeight};""")
        assert geo['left'] == 372
        assert geo['right'] == 960 - 232 - 2 * 22 - 372 - 14
        assert geo['grid'] >= 140 and geo['scroll'] is True, 'the source list scrolls inside its card'
        assert geo['hintBottom'] <= geo['card'], 'the hint stays inside the card, under the grid'
        save = session.js("""const r = id => document.querySelector(id).getBoundingClientRect();
            return {bar: r('.run-bar').right, buttons: Math.max(r('#btnPickDir').right, r('#btnOpenDir').right),
                    field: r('#saveDirInput').width};""")
        assert save['buttons'] <= save['bar'], 'the save row stays inside the run bar'
        assert save['field'] >= 80
    finally:
        session.resize_viewport(1180, 760)
