"""Mining runs in the real window, every source host routed to the local test server."""
import glob
import json
import os
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from harness import PROGRAM, WAIT_LIMIT, App, user_env  # noqa: E402
from lanxi_stub import Stub  # noqa: E402

STUB = os.environ.get("LANXI_STUB_BIN", "")
WORDS = ["长尾词%02d" % i for i in range(1, 21)]
# Every source host answers with the same words; baidu_pc reads them.
REPLY = {"body": json.dumps({"q": "x", "g": [{"q": w} for w in WORDS]}, ensure_ascii=False)}


@pytest.fixture(scope="module")
def stub():
    with Stub(STUB, [], default=REPLY) as s:
        yield s


def routed_env(home, stub):
    env = user_env(home)
    env.update(stub.env())
    for proxy in ("http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
        env.pop(proxy, None)
    return env


def wait_until(check, timeout=WAIT_LIMIT, pause=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(pause)
    raise AssertionError("timed out")


def output_files(folder):
    return sorted(glob.glob(os.path.join(str(folder), "长尾词_*.txt")))


def test_closing_the_window_during_a_run_keeps_every_written_line(tmp_path, stub):
    out = tmp_path / "out"
    app = App(PROGRAM, routed_env(tmp_path / "user", stub), tmp_path / "run", ready=App.PAGE_READY)
    try:
        # The pause after the first keyword outlasts the test: the run is still
        # going when the window closes.
        cfg = {"keywords": ["种子"], "sources": ["baidu_pc"], "delay_ms": 3600 * 1000, "concurrency": 1,
               "save_dir": str(out), "write_file": True}
        assert app.invoke("mine_start", {"cfg": cfg}) == {"value": None}
        status = wait_until(lambda: (lambda s: s if s["count"] == 20 else None)(app.invoke("mine_status")["value"]))
        assert status["running"] is True
    finally:
        assert app.close() == 0
    files = output_files(out)
    assert len(files) == 1
    with open(files[0], encoding="utf-8") as f:
        assert f.read() == "".join(w + "\n" for w in WORDS)


def test_watch_folder_mines_and_archives_a_dropped_file(tmp_path, stub):
    env = routed_env(tmp_path / "user", stub)
    watch, out = tmp_path / "watch", tmp_path / "out"
    watch.mkdir()
    data = os.path.join(env["APPDATA"], "MorvaLanxi")
    os.makedirs(data)
    with open(os.path.join(data, "挂机模式.json"), "w", encoding="utf-8") as f:
        json.dump({"enabled": True, "dir": str(watch)}, f, ensure_ascii=False)
    with open(os.path.join(data, "采集配置.json"), "w", encoding="utf-8") as f:
        json.dump({"sources": ["baidu_pc"], "delay_ms": 0, "save_dir": str(out), "write_file": True}, f)
    (watch / "关键词.txt").write_text("种子\n", encoding="utf-8")

    app = App(PROGRAM, env, tmp_path / "run", ready=App.PAGE_READY)
    try:
        assert app.invoke("idle_status")["value"]["enabled"] is True
        archived = watch / "已完成" / "关键词.txt"
        wait_until(archived.exists, timeout=3 * WAIT_LIMIT, pause=0.2)
        assert not (watch / "关键词.txt").exists()
        files = output_files(out)
        assert len(files) == 1
        with open(files[0], encoding="utf-8") as f:
            assert f.read() == "".join(w + "\n" for w in WORDS)
        assert app.invoke("idle_status")["value"]["status"]["processed"] == 1
    finally:
        assert app.close() == 0
