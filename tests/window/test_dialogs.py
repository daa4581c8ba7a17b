"""The GTK dialogs behind the picker commands, answered with xdotool."""
import os
import subprocess
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import FIXTURE, App, user_env  # noqa: E402


def dialog_id(title, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                             capture_output=True, text=True).stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.05)
    return None


def gone(title, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                          capture_output=True).returncode != 0:
            return True
        time.sleep(0.05)
    return False


def answer(title, typed=None, result=None):
    """Waits for the dialog, then types `typed` and Return into it, or presses
    Escape; tries again while the dialog stays open."""
    window = dialog_id(title)
    if window is None:
        result.append("no dialog")
        return
    result.append("shown")
    for _ in range(10):
        subprocess.run(["xdotool", "windowfocus", "--sync", window], capture_output=True)
        time.sleep(0.2)  # the chooser takes keys only once it has set up its focus
        if typed is None:
            subprocess.run(["xdotool", "key", "Escape"], capture_output=True)
        else:
            subprocess.run(["xdotool", "key", "ctrl+l"], capture_output=True)
            subprocess.run(["xdotool", "key", "ctrl+a"], capture_output=True)
            subprocess.run(["xdotool", "type", "--delay", "5", typed], capture_output=True)
            subprocess.run(["xdotool", "key", "Return"], capture_output=True)
        if gone(title, timeout=3):
            return


@pytest.fixture
def app(tmp_path):
    started = App(FIXTURE, user_env(tmp_path), tmp_path / "run")
    started.driver.set_script_timeout(60)
    yield started
    if not started.closed:
        started.close()


def pick(app, title, command, args, typed=None):
    result = []
    helper = threading.Thread(target=answer, args=(title, typed, result))
    helper.start()
    reply = app.invoke(command, args)
    helper.join()
    assert result == ["shown"]
    return reply


def test_folder_picker_shows_its_title_and_cancels(app):
    assert pick(app, "选择长尾词保存目录", "pick_folder", {"title": "选择长尾词保存目录"}) == {
        "value": {"ok": False, "path": ""}}
    assert pick(app, "选择保存目录", "pick_folder", {"title": None}) == {"value": {"ok": False, "path": ""}}


def test_keyword_file_picker_reads_the_chosen_file(app, tmp_path):
    chosen = tmp_path / "keywords.txt"  # xdotool types ASCII only
    chosen.write_text("甲\r\n\r\n 乙 \n", encoding="utf-8")
    reply = pick(app, "选择关键词文件（一行一个）", "pick_keyword_file", {}, typed=str(chosen))
    assert reply == {"value": {"keywords": ["甲", "乙"], "name": "keywords.txt", "ok": True, "path": str(chosen)}}
