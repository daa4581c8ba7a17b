"""The page in the real program, used as a person would: WebKitWebDriver and
Selenium under a private Xvfb, the suggestion sources routed to a local HTTPS
stub, every folder of the program inside a temporary directory."""
import csv
import glob
import io
import itertools
import json
import os
import sys
import urllib.parse

import pytest
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_support.app import ARTIFACTS, AppSession, missing_for_app, program_path  # noqa: E402
from page_support.fixtures import display  # noqa: E402,F401

SET_KEY = 'lx_mine_settings_v2'
MARKUP = '<img src=x onerror="window.__pwned=1">'


def baidu_body(words):
    return json.dumps({'g': [{'q': w} for w in words]}, ensure_ascii=False)


# baidu_pc's reply: ten new words for every keyword, a tree wide enough for any target.
SUGGESTIONS = {'host': 'www.baidu.com', 'fill_query': True,
               'body': baidu_body(['{{wd}}' + c for c in '甲乙丙丁戊己庚辛壬癸'])}
GATES = ('held-%d' % n for n in itertools.count())
HELD = []


def hold_after(a, seed):
    """baidu_pc answers `seed`; its reply to every later keyword waits for
    a.stub.release(gate), so a run stays where it is while a test looks."""
    gate = next(GATES)
    HELD.append(gate)
    a.stub.set_routes([dict(SUGGESTIONS, query={'wd': seed}), dict(SUGGESTIONS, hold=gate)])
    return gate


def wait_held(a, seed):
    """Waits until baidu_pc has asked for a keyword found from `seed`."""
    def asked():
        for r in a.stub.requests():
            wd = urllib.parse.parse_qs(urllib.parse.urlsplit(r['target']).query).get('wd', [''])[0]
            if r['host'] == 'www.baidu.com' and wd.startswith(seed) and wd != seed:
                return True
        return False
    a.wait(asked, what='a held request')


@pytest.fixture(scope='module')
def app(display):
    missing = missing_for_app()
    if missing:
        # make test installs these: a missing one is a broken set-up, not a reason to skip
        pytest.fail('window tests need: ' + ', '.join(missing))
    a = AppSession()
    try:
        a.start()
        failure = a.boot_failure()
        if failure:
            pytest.fail('the program cannot run the page: ' + failure)
        yield a
    finally:
        a.close()


@pytest.fixture
def fresh(app):
    """The program restarted with empty local storage and an idle back end."""
    app.stub.set_routes([])
    for gate in HELD:
        app.stub.release(gate)
    app.js('localStorage.clear()')
    app.restart()
    yield app
    assert app.js("return document.querySelectorAll('#workShell img, #workShell script').length") == 0


def ticked(a):
    return a.js("return Array.from(document.querySelectorAll('#srcGrid input[data-id]'))"
                ".filter(b => b.checked).map(b => b.dataset.id)")


def box(a, source_id):
    return a.driver.find_element('css selector', '#srcGrid input[data-id="%s"]' % source_id)


def type_field(a, id_, text):
    """Types into a field as a person would and leaves it (its change event)."""
    e = a.el(id_)
    e.clear()
    e.send_keys(text)
    e.send_keys(Keys.TAB)


def type_keywords(a, words):
    e = a.el('kwInput')
    e.clear()
    for i, w in enumerate(words):
        if i:
            e.send_keys(Keys.ENTER)
        e.send_keys(w)


def prepare_run(a, keywords, sources, max_count, delay='0'):
    type_keywords(a, keywords)
    type_field(a, 'maxInput', str(max_count))
    type_field(a, 'delayInput', delay)
    type_field(a, 'saveDirInput', a.dirs['save'])
    a.click('btnSrcNone')
    for s in sources:
        box(a, s).click()


def wait_done(a):
    a.wait(lambda: 'done' in a.prop('runState', 'className'), timeout=180, what='the run to end')


def show(a, view):
    a.driver.find_element('css selector', '#wnav [data-view="%s"]' % view).click()


def rows(a):
    return a.js("return document.querySelectorAll('#resultBody tr').length")


def test_first_start_shows_the_back_end_defaults(fresh):
    a = fresh
    assert [a.value(i) for i in ('delayInput', 'maxInput', 'concInput', 'minLen', 'maxLen')] == \
        ['300', '2000', '6', '2', '40']
    headings = a.js("return Array.from(document.querySelectorAll('#srcGrid .src-group')).map(e => e.textContent)")
    assert headings == ['百度', '360', '神马', '搜狗', '影视', '电商', '微软']
    assert a.js("return document.querySelectorAll('#srcGrid input[data-id]').length") == 13
    assert len(ticked(a)) == 9
    assert a.text('bannedCount') == '11 个违禁词'
    save_dir = os.path.join(os.path.dirname(os.path.realpath(program_path())), 'data')
    assert os.path.realpath(a.value('saveDirInput')) == save_dir
    assert a.value('saveDirInput2') == a.value('saveDirInput')
    assert a.value('softName2') == '蓝汐助手' and a.value('clientVer') == 'v4.5'
    assert a.storage('lx_sidebar_collapsed_v2') == '0'
    assert a.text('changelogWork') not in ('', '暂无更新日志')


LAST_LOG_LINE = "return Array.from(document.querySelectorAll('#logBox .log-line .m')).pop().textContent"


def test_a_run_streams_pages_and_exports(fresh):
    a = fresh
    a.stub.set_routes([SUGGESTIONS])   # baidu_pc answers; bing_sug gets 404s
    prepare_run(a, ['种子'], ['baidu_pc', 'bing_sug'], 1200)
    a.click('btnStart')
    a.wait(lambda: a.text('runState').startswith('采集中'), what='the running chip')
    a.wait(lambda: a.js("return document.querySelectorAll('#logBox .log-line').length") > 2,
           what='results in the log')
    wait_done(a)
    assert a.text('runState') == '已达到挖掘数量上限'
    assert a.text('wbCount') == '已采集 1200 条' and a.text('navResultCount') == '1200'
    assert a.text('wbQueue').startswith('已查询 ')
    a.frame()   # the page writes its log once a frame
    last = a.js(LAST_LOG_LINE)
    assert last == '采集结束 → 1200 条（已达到挖掘数量上限）'
    assert a.prop('btnStart', 'disabled') is False and a.prop('btnStop', 'disabled') is True

    # badges with their tooltips
    def badge(i):
        return a.js("const b = document.querySelector('[data-stat=\"' + arguments[0] + '\"]');"
                    "return [b.textContent, b.className, b.title]", i)
    a.wait(lambda: badge('bing_sug')[0] == '\u00d7', what='badges')
    assert badge('baidu_pc')[:2] == ['10', 'src-stat ok'] and badge('baidu_pc')[2].startswith('成功 ')
    assert badge('bing_sug')[1] == 'src-stat bad' and '\n最近错误：HTTP 404' in badge('bing_sug')[2]
    assert badge('so360_sug') == ['', 'src-stat', '还没采集过']

    # the output file of the run
    saved = a.text('wbSave')
    assert saved.startswith('已保存：' + a.dirs['save'])
    with open(saved[len('已保存：'):], encoding='utf-8') as f:
        words = f.read().split('\n')
    assert words[-1] == '' and len(words) == 1201

    # the table pages by 500
    show(a, 'result')
    a.wait(lambda: rows(a) == 500, what='first page')
    assert a.text('resultFootTip') == '已显示 500 / 共 1200 条'
    assert a.text('statCount') == '1200 条' and a.text('statRule') == '规则：不限原词'
    a.click('btnLoadMore')
    assert rows(a) == 1000
    a.click('btnLoadMore')
    assert rows(a) == 1200 and a.text('resultFootTip') == '共 1200 条'
    assert not a.el('btnLoadMore').is_displayed()
    table = a.js("return Array.from(document.querySelectorAll('#resultBody td.kw')).map(td => td.textContent)")
    assert table == words[:-1]

    # exports hold the results
    a.click('btnExportTxt')
    txt = a.wait_toast(match=lambda t: t.startswith('已导出：'))[len('已导出：'):]
    assert txt.endswith('.txt') and os.path.dirname(txt) == a.dirs['save']
    with open(txt, encoding='utf-8-sig') as f:
        assert [l for l in f.read().splitlines() if l] == words[:-1]
    a.click('btnExportCsv')
    csv_path = a.wait_toast(match=lambda t: t.startswith('已导出：') and t.endswith('.csv'))[len('已导出：'):]
    with open(csv_path, encoding='utf-8-sig') as f:
        cells = [c for r in csv.reader(io.StringIO(f.read())) for c in r]
    assert set(words[:-1]) <= set(cells)
    os.makedirs(ARTIFACTS, exist_ok=True)
    a.screenshot(os.path.join(ARTIFACTS, 'page-window-results.png'))


def test_stop_shows_the_end_reason(fresh):
    a = fresh
    # the first keyword is answered; the run then waits in the second one
    gate = hold_after(a, '停止测试')
    prepare_run(a, ['停止测试'], ['baidu_pc'], 100000)
    a.click('btnStart')
    wait_held(a, '停止测试')
    a.wait(lambda: a.text('wbQueue') == '已查询 1 词', what='the tick of the first keyword')
    assert a.text('runState') == '采集中\u2026 10/100000'
    a.click('btnStop')
    assert a.prop('btnStop', 'disabled') is True
    assert a.text('runState') == '正在停止\u2026'
    # the keyword under way ends, then the run
    a.stub.release(gate)
    wait_done(a)
    assert a.text('runState') == '已停止'
    a.frame()
    assert a.js(LAST_LOG_LINE).endswith('（已停止）')


def test_refusals_are_shown_as_toasts(fresh):
    a = fresh
    show(a, 'result')
    a.click('btnExportTxt')
    a.wait_toast('还没有采集结果可导出')

    show(a, 'settings')
    a.click('idleChk')
    a.wait_toast('请先选择「待使用关键词目录」')
    assert a.prop('idleChk', 'checked') is False

    # a start while a run is active: the run goes on behind a reloaded page
    # (its second keyword waits for the stub until the stop)
    gate = hold_after(a, '忙碌')
    show(a, 'collect')
    prepare_run(a, ['忙碌'], ['baidu_pc'], 100000)
    a.click('btnStart')
    a.wait_run_started()
    wait_held(a, '忙碌')
    a.driver.refresh()
    a.wait_boot()
    a.click('btnStart')
    a.wait_toast('采集正在进行中')
    assert a.prop('btnStart', 'disabled') is False
    a.js("lanxi.invoke('mine_stop', {})")
    a.stub.release(gate)
    wait_done(a)
    assert a.text('runState') == '已停止'


def test_words_with_markup_show_as_text(fresh):
    a = fresh
    a.stub.set_routes([{'host': 'www.baidu.com', 'query': {'wd': 'xss'}, 'body': baidu_body([MARKUP, '<b>粗体</b>xss'])},
                       {'host': 'www.baidu.com', 'body': baidu_body([])}])
    prepare_run(a, ['xss'], ['baidu_pc'], 10)
    a.click('btnStart')
    wait_done(a)
    show(a, 'result')
    cells = a.js("return Array.from(document.querySelectorAll('#resultBody td.kw')).map(td => td.textContent)")
    assert cells == [MARKUP, '<b>粗体</b>xss']
    assert a.js("return document.querySelectorAll('#workShell img, #resultBody b, #logBox b').length") == 0
    assert a.js('return window.__pwned') is None
    log = a.js("return Array.from(document.querySelectorAll('#logBox .m')).map(m => m.textContent)")
    assert 'xss → ' + MARKUP in log


def test_settings_are_kept_across_a_restart(fresh):
    a = fresh
    type_keywords(a, ['抖音', '快手'])
    type_field(a, 'delayInput', '800')
    type_field(a, 'concInput', '3')
    a.click('requireInput')
    box(a, 'pdd_sug').click()
    box(a, 'baidu_pc').click()
    a.click('quietMode')
    type_field(a, 'saveDirInput', a.dirs['save'])
    a.click('btnCollapse')
    a.restart()
    assert a.value('kwInput') == '抖音\n快手' and a.text('kwCount') == '2 个关键词'
    assert a.value('delayInput') == '800' and a.value('concInput') == '3'
    assert a.prop('requireInput', 'checked') is True and a.prop('quietMode', 'checked') is True
    assert 'pdd_sug' in ticked(a) and 'baidu_pc' not in ticked(a)
    assert a.value('saveDirInput') == a.dirs['save'] == a.value('saveDirInput2')
    assert 'collapsed' in a.prop('wsidebar', 'className')

    # stored values that do not pass their tests leave the back end's defaults
    a.js('localStorage.setItem(arguments[0], arguments[1])', SET_KEY,
         json.dumps({'sources': ['gone'], 'saveDir': '   ', 'delay': None, 'minLen': None}))
    a.restart()
    assert len(ticked(a)) == 9
    assert a.value('saveDirInput').endswith('data')
    assert a.value('delayInput') == '300' and a.value('minLen') == ''


def test_dialogs_driven_by_keyboard(fresh):
    a = fresh
    # the save folder picker
    target = os.path.join(a.dirs['save'], 'picked')
    os.makedirs(target)
    a.click('btnPickDir')
    a.answer_dialog('选择长尾词保存目录', target)
    a.wait_toast('保存目录已更新')
    assert a.value('saveDirInput') == target == a.value('saveDirInput2')

    # the keyword file picker
    kw_file = os.path.join(a.dirs['save'], 'seeds.txt')
    with open(kw_file, 'w', encoding='utf-8') as f:
        f.write('抖音\r\n快手\r\n\r\n抖音\r\n')
    type_keywords(a, ['快手'])
    a.click('btnKwImport')
    a.answer_dialog('选择关键词文件（一行一个）', kw_file)
    a.wait_toast('已从 seeds.txt 导入 1 个关键词')
    assert a.value('kwInput') == '快手\n抖音'

    # the watch folder picker, then the switch
    show(a, 'settings')
    a.click('btnIdleDir')
    a.answer_dialog('选择待使用关键词目录', a.dirs['watch'])
    a.wait(lambda: a.value('idleDirInput') == a.dirs['watch'], what='watch folder field')
    a.click('idleChk')
    a.wait_toast('挂机模式已启用')
    assert a.text('idleTip').startswith('挂机中 \u00b7 待处理 ')
    a.click('idleChk')
    a.wait_toast('挂机模式已关闭')
    assert a.text('idleTip').startswith('未启用。')


def test_screenshot_of_the_window(fresh):
    a = fresh
    type_keywords(a, ['抖音', '快手'])
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, 'page-window-1180x760.png')
    a.screenshot(path)
    a.screenshot(path)
    assert a.js('return [innerWidth, innerHeight]') == [1180, 760]
    assert os.path.getsize(path) > 10000
