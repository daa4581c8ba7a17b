"""`lanxi --srccheck` as a process, every source host routed to the local test server."""
import http.client
import json
import os
import resource
import shutil
import socket
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from lanxi_probe import source_table  # noqa: E402
from lanxi_stub import Stub  # noqa: E402

LANXI, STUB = os.environ["LANXI_BIN"], os.environ["LANXI_STUB_BIN"]

# The program's own table, in its order.
IDS = [s["id"] for s in source_table()]
NAMES = [s["name"] for s in source_table()]


def words(key, items):
    return [{key: w} for w in items]


TWENTY = ["歌%d" % i for i in range(1, 21)]
ROUTES = [
    {"host": "www.baidu.com", "body": json.dumps({"q": "x", "g": words("q", ["抖音", "快手"])})},
    {"host": "m.baidu.com", "encoding": "gzip", "body": json.dumps({"g": words("q", ["m1", "m2", "m3", "m4"])})},
    {"host": "sug.so.360.cn", "status": 403, "body": "forbidden"},
    {"host": "m.sm.cn", "body": "<p>相关搜索</p><a href='#'>抖<em>音</em></a><a>&nbsp;快 手 </a>"},
    {"host": "sugs.m.sm.cn", "body": "{}"},
    {"host": "sor.html5.qq.com", "body_hex": ("cb([\"kw\", [\"你好\", \"b\"]])".encode("gb18030")).hex()},
    {"host": "s.search.bilibili.com", "body": "<html>busy</html>"},
    {"host": "search.video.iqiyi.com", "encoding": "br",
     "body": json.dumps({"data": [{"albumTitle": "剧一", "x": {"title": "剧二"}}]})},
    {"host": "suggest.video.iqiyi.com", "path": "/", "location": "/final"},
    {"host": "suggest.video.iqiyi.com", "path": "/final", "body": json.dumps({"data": words("name", ["跳转"])})},
    {"host": "c.y.qq.com", "body": json.dumps({"data": {"song": {"itemlist": words("name", TWENTY)}}})},
    {"host": "suggest.taobao.com", "body": json.dumps({"result": [["t1", "3"], []]})},
    {"host": "mobile.yangkeduo.com", "fault": "reset_before_head"},
    {"host": "api.bing.com", "body": json.dumps(["k", ["b1", "b2"]])},
]

ROUTED_LINES = [
    "[OK ] 百度下拉\tbaidu_pc\t2 条\t抖音 / 快手",
    "[OK ] 百度移动下拉\tbaidu_m_sug\t4 条\tm1 / m2 / m3",
    "[BAD] 360下拉\tso360_sug\tHTTP 403",
    "[OK ] 神马相关\tsm_rel\t2 条\t抖音 / 快手",
    "[BAD] 神马下拉\tsm_sug\t接口无返回词",
    "[OK ] 搜狗下拉\tsogou_sug\t2 条\t你好 / b",
    "[BAD] b站下拉\tbili_sug\t返回不是 JSON",
    "[OK ] 爱奇艺搜索\tiqiyi_search\t2 条\t剧一 / 剧二",
    "[OK ] 爱奇艺下拉\tiqiyi_sug\t1 条\t跳转",
    "[OK ] QQ音乐下拉\tqqmusic_sug\t20 条\t歌1 / 歌2 / 歌3",
    "[OK ] 淘宝下拉\ttaobao_sug\t1 条\tt1",
    "[BAD] 拼多多下拉\tpdd_sug\t网络不可达",
    "[OK ] 必应下拉\tbing_sug\t2 条\tb1 / b2",
]


def report(keyword, lines):
    ok = [IDS[i] for i, l in enumerate(lines) if l.startswith("[OK ]")]
    bad = [IDS[i] for i, l in enumerate(lines) if not l.startswith("[OK ]")]
    return ("来源体检｜测试关键词：%s\n共 13 个来源\n\n" % keyword + "".join(l + "\n" for l in lines)
            + "\n可用 %d 个：%s\n失效 %d 个：%s\n" % (len(ok), ",".join(ok), len(bad), ",".join(bad)))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """A copy of the program in a folder of its own: the report goes beside the program's file."""
    tmp = tmp_path_factory.mktemp("srccheck")
    shutil.copy2(LANXI, tmp / "lanxi")
    return tmp


def check_env(folder, stub, connect_to):
    env = dict(os.environ, LANXI_CONNECT_TO=connect_to, LANXI_CA_FILE=stub.ca_file,
               HOME=str(folder), APPDATA=str(folder), LOCALAPPDATA=str(folder))
    for proxy in ("http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
        env.pop(proxy, None)
    return env


def run_check(folder, stub, arg, connect_to):
    done = subprocess.run([str(folder / "lanxi"), arg], env=check_env(folder, stub, connect_to),
                          capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr
    with open(folder / "来源体检.txt", "rb") as f:
        written = f.read().decode("utf-8")
    assert done.stdout.decode("utf-8") == written + "\n"
    return written


@pytest.fixture(scope="module")
def stub():
    with Stub(STUB, ROUTES) as s:
        yield s


def test_report_of_routed_sources_then_of_none(folder, stub):
    text = run_check(folder, stub, "--srccheck= a b ", stub.connect_to)
    assert text == report("a b", ROUTED_LINES)
    targets = [r["target"] for r in stub.requests()]
    assert "/sugrec?prod=pc&json=1&wd=a%20b" in targets
    assert "/osjson.aspx?query=a%20b" in targets

    # Every host unreachable; the second report replaces the first.
    text = run_check(folder, stub, "--srccheck", "::127.0.0.1:%d" % free_port())
    assert text == report("抖音", ["[BAD] %s\t%s\t网络不可达" % (n, i) for n, i in zip(NAMES, IDS)])
    assert "\n可用 0 个：\n失效 13 个：" + ",".join(IDS) + "\n" in text


def test_a_file_size_limit_fails_the_write_and_the_program_lives(folder, stub):
    run_check(folder, stub, "--srccheck=k", stub.connect_to)
    with open(folder / "来源体检.txt", "rb") as f:
        before = f.read()

    def limit_file_size():  # as `ulimit -f` would, in the child only
        hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
        resource.setrlimit(resource.RLIMIT_FSIZE, (64, hard))

    done = subprocess.run([str(folder / "lanxi"), "--srccheck=k2"], env=check_env(folder, stub, stub.connect_to),
                          preexec_fn=limit_file_size, capture_output=True, timeout=60)
    assert done.returncode == 0, (done.returncode, done.stderr)
    assert done.stdout.decode("utf-8").startswith("来源体检｜测试关键词：k2\n")
    # The report that could not be written in full left the last one whole, and nothing beside it.
    with open(folder / "来源体检.txt", "rb") as f:
        assert f.read() == before
    assert not [n for n in os.listdir(folder) if n.startswith("来源体检.txt.")]


def test_new_routes_apply_at_once(folder, stub):
    stub.set_routes([], default={"body": json.dumps({"g": [{"q": "新"}], "result": [["新"]]})})
    try:
        text = run_check(folder, stub, "--srccheck=k", stub.connect_to)
        assert "[OK ] 百度下拉\tbaidu_pc\t1 条\t新\n" in text
        assert "[OK ] 淘宝下拉\ttaobao_sug\t1 条\t新\n" in text
    finally:
        stub.set_routes(ROUTES)


# Redirects that leave HTTPS lead nowhere, although plain servers wait there with words.
PLAIN_WORDS = json.dumps({"g": words("q", ["明文词"])})
LEAVING_HTTPS = [
    {"host": "www.baidu.com", "path": "/sugrec", "location": "http://www.baidu.com/plain"},
    {"host": "m.baidu.com", "path": "/sugrec", "location": "ftp://m.baidu.com/plain", "status": 301},
    {"host": "www.baidu.com", "path": "/plain", "body": PLAIN_WORDS},
    {"host": "api.bing.com", "body": json.dumps(["k", ["安全词"]])},
]


def test_no_word_from_a_plain_reply(folder):
    with Stub(STUB, LEAVING_HTTPS, default={"body": "{}"}, plain=True) as stub:
        text = run_check(folder, stub, "--srccheck=k", stub.connect_to)
        assert "明文词" not in text
        assert "[BAD] 百度下拉\tbaidu_pc\t网络不可达\n" in text
        assert "[BAD] 百度移动下拉\tbaidu_m_sug\t网络不可达\n" in text
        assert "[OK ] 必应下拉\tbing_sug\t1 条\t安全词\n" in text
        assert stub.plain_connections() == {"http": 0, "tcp": 0}
        # The plain server would have handed the words out.
        conn = http.client.HTTPConnection("127.0.0.1", stub.info["plain_http_port"], timeout=30)
        try:
            conn.request("GET", "/plain", headers={"Host": "www.baidu.com"})
            assert conn.getresponse().read().decode("utf-8") == PLAIN_WORDS
        finally:
            conn.close()
