#!/usr/bin/python3
"""Streams 200,000 results of one run into the real window and reports how
smooth the page stayed: the longest gap between page frames while results
arrived, and the memory of the page's web process at the end.

    /usr/bin/python3 bench/page_bench.py [path/to/lanxi]

Prints name=value lines. Goal: page_frame_gap_max_ms under 50.
"""
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'window'))
if len(sys.argv) > 1:
    os.environ['LANXI_BIN'] = os.path.abspath(sys.argv[1])

from page_support.app import AppSession, missing_for_app  # noqa: E402
from page_support.browser import Xvfb  # noqa: E402

TARGET = int(os.environ.get('LANXI_BENCH_RESULTS', '200000'))
SUFFIXES = [chr(0x4e00 + i) for i in range(60)]   # sixty one-character endings

FRAME_PROBE = """
window.__gaps = {max: 0, frames: 0, last: 0, on: false};
function __probe(t) {
  const g = window.__gaps;
  if (g.on && g.last) { g.max = Math.max(g.max, t - g.last); g.frames++;
    if (t - g.last > 40) (g.big || (g.big = [])).push([Math.round(t - g.last), __lanxi_page.state.results.length, Math.round(t)]); }
  g.last = t;
  requestAnimationFrame(__probe);
}
requestAnimationFrame(__probe);
window.__hb = {last: performance.now(), max: 0, at: 0};
setInterval(function () { const h = window.__hb, t = performance.now(); if (window.__gaps.on && t - h.last > h.max) { h.max = t - h.last; h.at = Math.round(t); } h.last = t; }, 4);
lanxi.listen('mine://batch', function () { window.__gaps.on = true; });
lanxi.listen('mine://done', function () { window.__gaps.on = false; });
"""


def rss_kib(pid):
    try:
        with open('/proc/%d/status' % pid) as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def web_process_pids():
    pids = []
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open('/proc/%s/comm' % name) as f:
                comm = f.read().strip()
            with open('/proc/%s/environ' % name, 'rb') as f:
                env = f.read()
        except OSError:
            continue
        if comm.startswith('WebKitWebProces') and b'LANXI_BENCH_TAG=page_stream' in env:
            pids.append(int(name))
    return pids


def main():
    missing = missing_for_app()
    if missing:
        print('page_stream_skipped=' + ','.join(missing))
        return 0
    display = Xvfb()
    os.environ['DISPLAY'] = display.display
    a = AppSession()
    a.env['LANXI_BENCH_TAG'] = 'page_stream'
    try:
        # each source gives sixty words of its own per keyword
        def baidu(host, mark):
            words = [{'q': '{{wd}}' + mark + s} for s in SUFFIXES]
            return {'host': host, 'fill_query': True, 'body': json.dumps({'g': words}, ensure_ascii=False)}
        bing = {'host': 'api.bing.com', 'fill_query': True,
                'body': json.dumps(['x', ['{{query}}c' + s for s in SUFFIXES]], ensure_ascii=False)}
        a.stub.set_routes([baidu('www.baidu.com', 'a'), baidu('m.baidu.com', 'b'), bing])
        a.start()
        failure = a.boot_failure()
        if failure:
            print('page_stream_skipped=' + failure)
            return 0
        a.set_field('kwInput', '基准', event=None)
        for i, v in (('maxInput', str(TARGET)), ('delayInput', '0'), ('saveDirInput', a.dirs['save'])):
            a.js("const e = document.getElementById(arguments[0]); e.value = arguments[1];"
                 "e.dispatchEvent(new Event('change', {bubbles: true}));", i, v)
        a.click('btnSrcNone')
        a.js("for (const id of ['baidu_pc', 'baidu_m_sug', 'bing_sug'])"
             "  document.querySelector('#srcGrid input[data-id=\"' + id + '\"]').checked = true;")
        if os.environ.get('LANXI_BENCH_QUIET'):
            a.click('quietMode')
        a.js(FRAME_PROBE)
        rss_before = sum(rss_kib(p) for p in web_process_pids())
        started = time.monotonic()
        a.click('btnStart')
        a.wait(lambda: 'done' in a.prop('runState', 'className'), timeout=600, what='the run to end')
        elapsed = time.monotonic() - started
        a.frame()
        gaps = a.js('return window.__gaps')
        results = a.js('return __lanxi_page.state.results.length')
        pids = web_process_pids()
        print('page_stream_results=%d' % results)
        if os.environ.get('LANXI_BENCH_DEBUG'):
            print('debug_big_gaps=%r' % gaps.get('big'))
            print('debug_rss_before_mib=%.1f' % (rss_before / 1024.0))
            print('debug_js_blocked_max=%r' % a.js('return window.__hb'))
        print('page_stream_run_s=%.1f' % elapsed)
        print('page_frames_during_run=%d' % gaps['frames'])
        print('page_frame_gap_max_ms=%.1f' % gaps['max'])
        print('page_frame_gap_goal_ms=50')
        print('page_log_lines=%d' % a.js("return document.querySelectorAll('#logBox .log-line').length"))
        print('page_table_rows=%d' % a.js("return document.querySelectorAll('#resultBody tr').length"))
        print('page_web_process_rss_mib=%.1f' % (sum(rss_kib(p) for p in pids) / 1024.0))
        time.sleep(5)   # let the collector catch up once the stream is over
        print('page_web_process_rss_settled_mib=%.1f' % (sum(rss_kib(p) for p in pids) / 1024.0))
    finally:
        a.close()
        display.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())
