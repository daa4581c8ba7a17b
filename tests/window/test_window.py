"""The window, driven through WebDriver on a private X server."""
import json
import os
import struct
import sys

import pytest
from selenium.common.exceptions import TimeoutException

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_support.app import FIXTURE, PROGRAM, App, save_screenshot, user_env, x_properties, x_window  # noqa: E402
from page_support.browser import SCREEN  # noqa: E402
from page_support.fixtures import display  # noqa: E402,F401
from page_support.processes import tagged_pids  # noqa: E402
ORIGIN = "lanxi://localhost"


@pytest.fixture
def app(display, tmp_path):
    started = App(FIXTURE, user_env(tmp_path), tmp_path / "run")
    yield started
    if not started.closed:
        started.close()


def test_window_opens_centred_at_its_size_and_keeps_its_minimum(app):
    rect = app.driver.get_window_rect()
    assert (rect["width"], rect["height"]) == (1180, 760)
    assert (rect["x"], rect["y"]) == ((SCREEN[0] - 1180) // 2, (SCREEN[1] - 760) // 2)
    geometry = x_window("蓝汐v4.5")
    assert geometry is not None and geometry[2:] == (1180, 760)
    app.driver.set_window_rect(width=500, height=400)
    smaller = app.driver.get_window_rect()
    assert (smaller["width"], smaller["height"]) == (960, 620)
    app.driver.set_window_rect(width=1300, height=900)
    larger = app.driver.get_window_rect()
    assert (larger["width"], larger["height"]) == (1300, 900)


def test_window_carries_its_icons_and_size_hints(app):
    props = x_properties("蓝汐v4.5", "_NET_WM_ICON", "_NET_WM_NAME", "WM_NORMAL_HINTS")
    assert "Icon (32 x 32):" in props and "Icon (128 x 128):" in props
    assert '_NET_WM_NAME(UTF8_STRING) = "蓝汐v4.5"' in props
    assert "program specified minimum size: 960 by 620" in props


def test_policy_blocks_inline_script_and_runs_main_js(app):
    state = app.driver.execute_script(
        "return [window.inlineRan, window.mainRan, window.pageObjectAtStart,"
        " getComputedStyle(document.getElementById('heading')).color,"
        " document.getElementById('mainState').textContent]")
    assert state == [None, True, "object", "rgb(91, 75, 219)", "main.js 已运行"]


@pytest.mark.parametrize("path", ["/", "/index.html", "/wv-collect"])
def test_paths_that_name_no_file_serve_the_markup(app, path):
    app.driver.get(ORIGIN + path)
    app.wait_for(App.FIXTURE_READY)
    assert app.driver.execute_script(
        "return [document.getElementById('heading').textContent, window.inlineRan]") == ["蓝汐助手 · 窗口测试页", None]


def test_nested_unknown_path_serves_the_markup_too(app):
    # Its relative script address names no file either, so only the markup comes.
    app.driver.get(ORIGIN + "/no/such/file.png")
    app.wait_for("return document.readyState === 'complete'")
    assert app.driver.execute_script("return document.getElementById('heading').textContent") == "蓝汐助手 · 窗口测试页"


def test_own_scheme_on_another_host_is_not_shown(app):
    # The asset handler would serve the same files, page object included, for any host.
    app.driver.execute_script("window.marker = 'first page'")
    app.driver.set_page_load_timeout(3)  # the refused load never ends
    with pytest.raises(TimeoutException):
        app.driver.get("lanxi://evil/index.html")
    assert app.driver.execute_script("return [location.href, window.marker]") == [
        ORIGIN + "/index.html", "first page"]


def test_script_is_served_as_itself(app):
    app.driver.get(ORIGIN + "/main.js")
    text = app.driver.execute_script("return document.body.textContent")
    assert text.startswith("// Test page script")
    assert app.driver.execute_script("return document.getElementById('heading')") is None


def test_commands_round_trip_refusals_and_unknown_names(app):
    info = app.invoke("app_info")["value"]
    assert (info["soft_name"], info["version"], info["soft_id"]) == ("蓝汐助手", "4.5", "lanxi")
    assert info["defaults"] == {"concurrency": 6, "delay_ms": 300, "max_count": 2000, "max_len": 40, "min_len": 2}
    assert app.invoke("open_url", {"which": "nope"}) == {"error": "不支持的地址"}
    assert app.invoke("open_url", {}) == {
        "error": "invalid args `which` for command `open_url`: command open_url missing required key which"}
    for name in ["no_such", "App_info", "app_info ", "plugin:event|bogus"]:
        assert app.invoke(name) == {"error": "command %s not found" % name}
    # Answered later by a worker thread, as task commands are.
    assert app.invoke("test_answer_later", {"x": [1, "二", None]}) == {"value": {"echo": {"x": [1, "二", None]}}}


def test_a_command_that_throws_is_answered_and_the_window_goes_on(app):
    cases = [
        ({"what": "坏了"}, {"error": "命令出错：坏了"}),
        # Its own answer stands; what it throws afterwards goes to standard error.
        ({"what": "late", "answer_first": True}, {"value": "answered"}),
    ]
    for args, reply in cases:
        assert app.invoke("test_throw", args) == reply
    assert app.invoke("app_info")["value"]["soft_id"] == "lanxi"


def test_deeply_nested_message_is_refused_and_runs_no_command(app):
    # Built as text: the page's own JSON writer would give up on this depth.
    reply = app.driver.execute_async_script("""
        var done = arguments[arguments.length - 1], depth = 100000;
        var text = '{"cmd":"idle_set","args":{"enabled":false,"dir":"/x","deep":' +
                   '['.repeat(depth) + ']'.repeat(depth) + '}}';
        window.webkit.messageHandlers.lanxi.postMessage(text).then(done, function (e) { done('rejected ' + e); });""")
    assert json.loads(reply) == {"ok": False, "error": "invalid command message"}
    # idle_set would have written the setting and its message.
    status = app.invoke("idle_status")["value"]
    assert (status["dir"], status["status"]["message"]) == ("", "未启用")


def test_setup_step_records_the_watch_folder_mode_off_without_its_setting(app):
    status = app.invoke("idle_status")["value"]
    assert status["enabled"] is False
    assert status["status"]["message"] == "未启用"


def test_events_from_a_worker_thread_reach_listeners_in_order(app):
    app.driver.set_script_timeout(300)
    got = app.driver.execute_async_script("""
        var done = arguments[arguments.length - 1], ping = [], other = [];
        window.lanxi.listen('test://other', function (p) { other.push(p); });
        window.lanxi.listen('test://ping', function (p) {
          ping.push(p.n);
          if (ping.length === 3000) setTimeout(function () { done({ping: ping, other: other}); }, 50);
        }).then(function () {
          return window.lanxi.invoke('test_emit', {event: 'test://ping', count: 3000});
        }).catch(function (e) { done({error: String(e)}); });""")
    assert got.get("error") is None
    assert got["ping"] == list(range(3000))
    assert got["other"] == []


def test_local_storage_is_kept_across_starts(display, tmp_path):
    env = user_env(tmp_path / "user")
    counts = []
    for n in range(2):
        # The web view's data lies in the desktop's data folder, whatever LOCALAPPDATA says.
        env["LOCALAPPDATA"] = str(tmp_path / ("local%d" % n))
        started = App(FIXTURE, env, tmp_path / ("run%d" % n))
        counts.append(started.driver.find_element("id", "storageState").text)
        assert started.close() == 0
    assert counts == ["本地存储计数：1", "本地存储计数：2"]
    assert os.path.isdir(os.path.join(env["XDG_DATA_HOME"], "com.morva.lanxi"))
    # Another data folder starts empty.
    other = App(FIXTURE, user_env(tmp_path / "other"), tmp_path / "run-other")
    assert other.driver.find_element("id", "storageState").text == "本地存储计数：1"
    assert other.close() == 0


def test_closing_the_window_ends_the_process_with_status_zero(app):
    app.invoke("test_emit", {"event": "test://ping", "count": 100000})
    assert app.close() == 0
    with open(os.path.join(app.workdir, "stderr")) as f:
        assert f.read() == ""


def test_the_web_process_inherits_no_allocator_choice(display, tmp_path):
    # WebKit's own allocator, with its caged heaps; nothing the program sets
    # reaches the processes it starts
    env = user_env(tmp_path)
    env.pop("Malloc", None)
    env["LANXI_TEST_TAG"] = "web-allocator-%d" % os.getpid()
    started = App(FIXTURE, env, tmp_path / "run")
    try:
        web = tagged_pids("LANXI_TEST_TAG=" + env["LANXI_TEST_TAG"], "WebKitWebProces")
        assert web, "no web process found"
        for pid in web:
            with open("/proc/%d/environ" % pid, "rb") as f:
                names = [entry.split(b"=", 1)[0] for entry in f.read().split(b"\0")]
            assert b"Malloc" not in names
    finally:
        assert started.close() == 0


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", head[16:24])


def test_program_window_screenshot(display, tmp_path):
    started = App(PROGRAM, user_env(tmp_path), tmp_path / "run", ready=App.PAGE_READY)
    try:
        assert started.driver.title is not None
        rect = started.driver.get_window_rect()
        assert (rect["width"], rect["height"]) == (1180, 760)
        path = save_screenshot(started, "蓝汐v4.5", "page.png")
        assert png_size(path) == (1180, 760)
    finally:
        assert started.close() == 0
