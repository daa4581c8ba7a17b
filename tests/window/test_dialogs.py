"""The GTK dialogs behind the picker commands, answered with xdotool."""
import os
import sys
import threading

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import FIXTURE, App, user_env  # noqa: E402
from page_support.dialogs import answer_dialog  # noqa: E402


@pytest.fixture
def app(tmp_path):
    started = App(FIXTURE, user_env(tmp_path), tmp_path / "run")
    started.driver.set_script_timeout(300)
    yield started
    if not started.closed:
        started.close()


def pick(app, title, command, args, typed=None):
    result = []
    helper = threading.Thread(target=lambda: result.append(answer_dialog(title, typed)))
    helper.start()
    reply = app.invoke(command, args)
    helper.join()
    assert result == [True], "the dialog %r was not shown and answered" % title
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
