"""Page foundation in the WebKit engine with a fake back end: start-up,
stored settings, sidebar, shared helpers, shortcuts."""
import json
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_support.fixtures import Error, clocked, display, page, session  # noqa: E402,F401

SET_KEY = 'lx_mine_settings_v2'
SIDE_KEY = 'lx_sidebar_collapsed_v2'


def ticked(p):
    return p.js("return Array.from(document.querySelectorAll('#srcGrid input[data-id]'))"
                ".filter(b => b.checked).map(b => b.dataset.id)")


def test_first_start_shows_back_end_defaults(page):
    assert page.prop('workShell', 'hidden') is False
    assert [page.value(i) for i in ('delayInput', 'maxInput', 'concInput', 'minLen', 'maxLen')] == \
        ['300', '2000', '6', '2', '40']
    groups = page.js("return Array.from(document.querySelectorAll('#srcGrid .src-group')).map(e => e.textContent)")
    assert groups == ['百度', '360', '神马', '搜狗', '影视', '电商', '微软']
    assert page.js("return document.querySelectorAll('#srcGrid .src-item').length") == 13
    assert ticked(page) == ['baidu_pc', 'baidu_m_sug', 'so360_sug', 'sm_rel', 'sm_sug', 'sogou_sug',
                            'bili_sug', 'taobao_sug', 'bing_sug']
    assert page.value('bannedInput').split('\n') == ['成人', '色情', '棋牌', 'QQ', '微信', 'V信', 'VX',
                                                     'qq', 'Qq', 'qQ', 'vx']
    assert page.text('bannedCount') == '11 个违禁词'
    assert page.value('saveDirInput') == page.value('saveDirInput2') == '/opt/lanxi/data'
    assert page.value('softName2') == '蓝汐助手'
    assert page.value('clientVer') == 'v4.5'
    assert page.value('exePath') == '/opt/lanxi/lanxi'
    assert page.text('changelogWork') == 'v4.5\r\n- 新增挂机模式\r\n- 修复若干问题'
    assert page.storage(SIDE_KEY) == '0'
    # step 8 of the start-up resets the counters
    assert [page.text(i) for i in ('navResultCount', 'wbCount', 'wbQueue', 'wbElapsed', 'statCount', 'statErr')] \
        == ['0', '已采集 0 条', '已查询 0 词', '用时 00:00:00', '0 条', '失败 0 次']
    assert page.storage(SET_KEY) is None, 'nothing saves before the user edits'
    # the three start-up calls, then the watch-folder status
    names = page.backend.names()
    assert sorted(names[:3]) == ['app_info', 'changelog', 'sources_list'] and names[3] == 'idle_status'
    assert page.js('return __lanxi_listening()') == ['mine://batch', 'mine://done', 'mine://tick']


def test_start_up_calls_are_in_flight_together(session):
    b = session.backend
    b.reset()
    b.hold('app_info')
    session.open(clear_storage=True, wait_boot=False)
    # app_info is unanswered, yet the other two have been asked already
    b.wait_for_call('changelog')
    b.wait_for_call('sources_list')
    # (HTTP requests of the harness may arrive in any order)
    assert sorted(b.names()) == ['app_info', 'changelog', 'sources_list']
    b.release('app_info')
    session.wait(lambda: session.text('wbQueue') == '已查询 0 词', what='boot')


def test_app_info_failure_stops_boot_but_resets_counters(session):
    session.backend.reset()
    session.backend.set('app_info', Error('连接 http://10.0.0.1:8080/x 失败'))
    session.open(clear_storage=True)
    # the start-up failure is shown unscrubbed
    session.wait_toast('初始化失败：连接 http://10.0.0.1:8080/x 失败')
    assert session.js("return document.querySelectorAll('#srcGrid .src-item').length") == 0
    assert session.text('wbQueue') == '已查询 0 词'
    assert session.called('idle_status') == 0


def test_null_replies_fall_back_to_built_in_texts(session):
    b = session.backend
    b.reset()
    b.set('app_info', {'defaults': {'delay_ms': 0, 'max_count': None}, 'soft_name': ''})
    b.set('changelog', {'text': ''})
    session.open(clear_storage=True)
    assert session.value('softName2') == '蓝汐助手'
    assert session.value('clientVer') == 'v'
    assert session.value('delayInput') == '0'     # 0 stays 0
    assert session.value('maxInput') == '2000'    # null takes the default
    assert session.text('changelogWork') == '暂无更新日志'
    assert session.value('saveDirInput') == ''


def test_settings_survive_a_reload(page):
    page.set_field('kwInput', '抖音\n  快手  \n\n', event=None)
    page.set_field('delayInput', '900')
    page.click('requireInput')
    page.js("document.querySelector('#srcGrid input[data-id=\"pdd_sug\"]').click()")
    page.js("document.querySelector('#srcGrid input[data-id=\"baidu_pc\"]').click()")
    page.click('quietMode')
    stored = json.loads(page.storage(SET_KEY))
    assert list(stored) == ['keywords', 'delay', 'max', 'conc', 'require', 'quiet', 'sources', 'minLen',
                            'maxLen', 'banned', 'writeFile', 'saveDir']
    assert stored['keywords'] == '抖音\n  快手  \n\n'
    assert stored['delay'] == '900' and stored['require'] is True and stored['quiet'] is True
    assert stored['sources'][:2] == ['baidu_m_sug', 'so360_sug'] and 'pdd_sug' in stored['sources']
    page.open()
    assert page.value('kwInput') == '抖音\n  快手  \n\n'
    assert page.text('kwCount') == '2 个关键词'
    assert page.value('delayInput') == '900'
    assert page.prop('requireInput', 'checked') is True
    assert page.prop('quietMode', 'checked') is True
    assert page.js('return __lanxi_page.state.quiet') is True
    assert 'baidu_pc' not in ticked(page) and 'pdd_sug' in ticked(page)


def test_typing_saves_after_a_pause(clocked):
    p = clocked
    p.js("window.__type = function (text) { const e = document.getElementById('kwInput'); e.value = text;"
         "  e.dispatchEvent(new Event('input', {bubbles: true})); }")
    p.js("__type('a')")
    assert p.storage(SET_KEY) is None
    p.advance(399)
    assert p.storage(SET_KEY) is None
    p.advance(1)
    assert json.loads(p.storage(SET_KEY))['keywords'] == 'a'
    # a later input restarts the pause
    p.js("localStorage.clear(); __type('ab')")
    p.advance(300)
    p.js("__type('abc')")
    p.advance(399)
    assert p.storage(SET_KEY) is None
    p.advance(1)
    assert json.loads(p.storage(SET_KEY))['keywords'] == 'abc'


def test_filter_view_edits_wait_for_the_next_save(page):
    page.set_field('bannedInput', '只有这个', event='change')
    assert page.text('bannedCount') == '1 个违禁词'
    assert page.storage(SET_KEY) is None
    page.click('requireInput')   # a change inside the collection view saves everything
    assert json.loads(page.storage(SET_KEY))['banned'] == '只有这个'


RESTORE_CASES = [
    # stored settings, expected checks
    ({'sources': ['nope']}, {'ticked_default': True}),
    ({'sources': []}, {'ticked_default': True}),
    ({'sources': ['pdd_sug']}, {'ticked': ['pdd_sug']}),
    ({'saveDir': '   '}, {'saveDir': '/opt/lanxi/data'}),
    ({'saveDir': ' /srv/out '}, {'saveDir': ' /srv/out '}),
    ({'delay': None, 'minLen': None, 'maxLen': '7'}, {'delayInput': '300', 'minLen': '', 'maxLen': '7'}),
    ({'delay': 50, 'max': '123', 'conc': 3}, {'delayInput': '50', 'maxInput': '123', 'concInput': '3'}),
    ({'require': 'yes', 'quiet': 1, 'writeFile': False}, {'require': False, 'quiet': False, 'writeFile': False}),
    ({'keywords': 5, 'banned': 'x\ny'}, {'kwInput': '', 'bannedCount': '2 个违禁词'}),
]


@pytest.mark.parametrize('stored,expect', RESTORE_CASES)
def test_restore_applies_only_values_that_pass(session, stored, expect):
    session.fresh(storage={SET_KEY: json.dumps(stored)})
    p = session
    if expect.get('ticked_default'):
        assert len(ticked(p)) == 9
    if 'ticked' in expect:
        assert ticked(p) == expect['ticked']
    if 'saveDir' in expect:
        assert p.js('return __lanxi_page.state.saveDir') == expect['saveDir']
        assert p.value('saveDirInput') == p.value('saveDirInput2') == expect['saveDir']
    for field in ('delayInput', 'maxInput', 'concInput', 'minLen', 'maxLen', 'kwInput'):
        if field in expect:
            assert p.value(field) == expect[field], field
    if 'require' in expect:
        assert p.prop('requireInput', 'checked') is expect['require']
        assert p.prop('quietMode', 'checked') is expect['quiet']
        assert p.prop('writeFileChk', 'checked') is expect['writeFile']
    if 'bannedCount' in expect:
        assert p.text('bannedCount') == expect['bannedCount']
    assert p.errors() == []


@pytest.mark.parametrize('raw', ['not json', '[1,2]', '"text"', 'null'])
def test_unusable_stored_settings_restore_nothing(session, raw):
    session.fresh(storage={SET_KEY: raw})
    assert session.value('delayInput') == '300'
    assert len(ticked(session)) == 9
    assert session.errors() == []


def test_sidebar_collapses_and_keeps_its_state(page):
    page.click('btnCollapse')
    assert 'collapsed' in page.prop('wsidebar', 'className')
    assert page.text('collapseLabel') == '展开菜单'
    assert page.js("return document.getElementById('btnCollapse').title") == '展开菜单'
    assert page.js("return document.getElementById('btnCollapse').dataset.tip") == '展开菜单'
    assert page.storage(SIDE_KEY) == '1'
    width = page.js("return document.getElementById('wsidebar').getBoundingClientRect().width")
    page.wait(lambda: page.js("return document.getElementById('wsidebar').getBoundingClientRect().width") == 68,
              what='collapsed width, was %r' % width)
    # captions hidden, tooltips carry the names, the icons still switch views
    assert page.js("return getComputedStyle(document.querySelector('.wnav-label')).display") == 'none'
    assert page.js("return getComputedStyle(document.getElementById('navResultCount')).display") == 'none'
    titles = page.js("return Array.from(document.querySelectorAll('#wnav .wnav-item')).map(e => e.title)")
    assert titles == ['采集设置', '采集结果', '数据过滤', '系统设置']
    page.js("document.querySelector('[data-view=\"filter\"]').click()")
    assert 'active' in page.prop('wv-filter', 'className')
    page.open()
    assert 'collapsed' in page.prop('wsidebar', 'className')
    page.click('btnCollapse')
    assert page.storage(SIDE_KEY) == '0'
    assert page.text('collapseLabel') == '折叠菜单'


def test_switching_views(page):
    page.js("document.querySelector('[data-view=\"settings\"]').click()")
    active = page.js("return Array.from(document.querySelectorAll('.wview.active, .wnav-item.active'))"
                     ".map(e => e.id || e.dataset.view)")
    assert active == ['settings', 'wv-settings']
    assert page.el('wv-collect').is_displayed() is False
    assert page.el('wv-settings').is_displayed() is True


HELPER_CASES = [
    ('lines', ' a \r\n\r\nb\r\n', ['a', 'b']),
    ('lines', ' \t\u3000 ', []),
    ('lines', '\ufeffx\u3000\n y \n x', ['x', 'y', 'x']),
    ('lines', 'a\rb', ['a\rb']),
    ('lines', None, []),
    ('fmtDuration', 3725999, '01:02:05'),
    ('fmtDuration', 0, '00:00:00'),
    ('fmtDuration', None, '00:00:00'),
    ('fmtDuration', 360000000, '100:00:00'),
    ('scrubStatus', '请求 https://a.example/x?q=1，稍后再试', '请求 服务器，稍后再试'),
    ('scrubStatus', 'HTTP http://h/p) 失败', 'HTTP 服务器) 失败'),
    ('scrubStatus', '连接 10.1.2.3:8080 失败', '连接 服务器 失败'),
    ('scrubStatus', '版本 1.2.3.4', '版本 服务器'),
    ('scrubStatus', 'a1.2.3.4 与 1.2.3.4b 与 1.2222.3.4', 'a1.2.3.4 与 1.2.3.4b 与 1.2222.3.4'),
    ('scrubStatus', 'HTTPS://UPPER.example', 'HTTPS://UPPER.example'),
    ('scrubStatus', 'x https://a\ufeffb\u3000y', 'x 服务器\u3000y'),
    ('scrubStatus', '', ''),
    ('scrubStatus', None, ''),
]


@pytest.mark.parametrize('fn,arg,expected', HELPER_CASES)
def test_shared_helpers(session, fn, arg, expected):
    if not session.driver.current_url.startswith(session.server.url):
        session.fresh()
    assert session.js('return __lanxi_page.%s(arguments[0])' % fn, arg) == expected


def test_toast_replaces_and_restarts_its_time(clocked):
    p = clocked
    p.js("__lanxi_page.toast('一')")
    p.advance(1000)
    assert p.toast() == '一'
    p.js("__lanxi_page.toast('二')")
    p.advance(1899)
    assert p.toast() == '二'
    p.advance(1)
    assert p.toast() is None


def test_print_and_save_shortcuts_are_swallowed(page):
    res = page.js("""
        const out = [];
        for (const [key, ctrl] of [['p', true], ['S', true], ['a', true], ['p', false]]) {
            const e = new KeyboardEvent('keydown', {key: key, ctrlKey: ctrl, bubbles: true, cancelable: true});
            document.body.dispatchEvent(e);
            out.push(e.defaultPrevented);
        }
        const menu = el => { const e = new MouseEvent('contextmenu', {bubbles: true, cancelable: true});
                             el.dispatchEvent(e); return e.defaultPrevented; };
        out.push(menu(document.getElementById('statCount')), menu(document.getElementById('kwInput')),
                 menu(document.getElementById('requireInput')));
        return out;""")
    assert res == [True, True, False, False, True, False, True]


def test_text_can_be_selected_only_where_it_is_worth_copying(page):
    page.emit(('mine://batch', {'items': [['百度下拉', '抖音', '抖音极速版']]}))
    page.frame()
    selectable = page.js("""
        const sel = q => { const e = document.querySelector(q);
                           const s = getComputedStyle(e); return (s.webkitUserSelect || s.userSelect) !== 'none'; };
        return ['#kwInput', '#bannedInput', '#delayInput', '#saveDirInput2', '#exePath', '#logBox .m',
                '#resultBody td', '#changelogWork', '.wview-head h2', '#statCount', '#wbCount', '.card-title']
               .map(sel);""")
    assert selectable == [True] * 8 + [False] * 4
