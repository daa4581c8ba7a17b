#!/usr/bin/python3
"""The real window at 200,000 results: how smooth the page stays while results
stream in (on the whole machine and on four cores), what the whole program's
memory grows by per result and gives back after 清空结果, whether the
program's own memory comes back run after run, and what one 加载更多 click
costs with 5,000 and with 200,000 rows already shown.

    /usr/bin/python3 bench/page_bench.py [path/to/lanxi]

One start of the program (through WebKitWebDriver, on a private Xvfb) with all
thirteen sources routed to the local stub (beside the program:
tests/lanxi_stub), which answers at once with fresh words for every keyword.
Runs, each cleared by 清空结果 with the collection view (log on) shown:
GROWTH_RUNS of 200,000 results, the first streamed on the whole machine and
the second with the program and its web processes held to four cores, both
measured for frames; the first also for memory. Then SMALL_RUNS of 2,000 (the
watch folder's pattern). Then the streams of the shape an outside harness
drives (the split_stream_ figures): seven sources of 39 words a reply each,
asked six at a time, so every keyword gives one batch of six replies and one
of a single reply, started three ways: from the button with 采集设置 open
(split_stream_collect_), from the button with 采集结果 open
(split_stream_result_) and through mine_start, as a run the page did not
start (split_stream_mine_start_); each on the whole machine and on four
cores (_4cores). Last a run of 204,000 results for the paging clicks.
LANXI_BENCH_STREAMS_ONLY=1 runs the streams alone, without the memory,
growth and paging figures.

Every stream is measured as the outside harness measures it: a
requestAnimationFrame probe from the run's first batch to its end, every
frame counted, the first one included (its gap is taken from the frame
before the batch). Each stream also prints that first gap, where its long
frames fell (ms after the first batch:gap), the CPU seconds its web
process used, a figure of the page's work that a busy machine moves less
than the frames, and the host's steal share over the stream (the share of
all cores' time that the virtual machine's host took, from /proc/stat): on
a busy host every page drops frames.
program_growth_mib_per_run(_small) is the lanxi process's own PSS after the
last run of a series minus that after its second, per run in between. Prints
name=value lines; `page_bench_skipped=...` when the tools are missing.

Goals: page_more_click_ms_at_200k under 150 and within 1.5x of the 5k figure;
stream_longest_frame_gap_ms <= 50 and stream_frames_per_second >= 50, the
same for the stream_4cores_ figures and for every split_stream_ one, with its
frames_over_50_ms at 0, each for a stream whose steal_share is under 0.02 (2 %);
program_growth_mib_per_run <= 1; window_bytes_per_result <= 330;
window_share_returned_after_clear >= 0.8.
"""
import json
import os
import signal
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'window'))
if len(sys.argv) > 1:
    os.environ['LANXI_BIN'] = os.path.abspath(sys.argv[1])
    # the stub of the same build
    os.environ.setdefault('LANXI_STUB_BIN', os.path.join(os.path.dirname(os.environ['LANXI_BIN']), 'tests',
                                                         'lanxi_stub'))

from selenium.common.exceptions import TimeoutException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.remote.remote_connection import RemoteConnection  # noqa: E402
from urllib3.exceptions import MaxRetryError, ReadTimeoutError  # noqa: E402

from page_support.app import AppSession, missing_for_app  # noqa: E402
from page_support.browser import Xvfb  # noqa: E402
from page_support.processes import process_names, smaps_kib, tagged_pids, with_descendants  # noqa: E402

STREAM_RESULTS = int(os.environ.get('LANXI_BENCH_RESULTS', '200000'))
GROWTH_RUNS = int(os.environ.get('LANXI_BENCH_GROWTH_RUNS', '10'))
SMALL_RESULTS = 2000
SMALL_RUNS = int(os.environ.get('LANXI_BENCH_SMALL_RUNS', '100'))
FEW_CORES = {0, 1, 2, 3}
# Words per reply and the page's per-keyword delay: 13 sources x 20 words
# per keyword at a 10 ms pause come to about 20,000 results a second here.
WORDS = int(os.environ.get('LANXI_BENCH_WORDS', '20'))
STREAM_DELAY_MS = int(os.environ.get('LANXI_BENCH_DELAY_MS', '10'))
# The split stream: 7 sources x 39 words per keyword, six sources asked at a
# time, at about 17,000 results a second here.
SPLIT_SOURCES = 7
SPLIT_WORDS = 39
SPLIT_CONCURRENCY = 6
SPLIT_DELAY_MS = int(os.environ.get('LANXI_BENCH_SPLIT_DELAY_MS', '12'))
STREAMS_ONLY = os.environ.get('LANXI_BENCH_STREAMS_ONLY') == '1'
LONG_FRAME_MS = 50
CLICKS = 7
# The paging run needs CLICKS clicks past 200,000 rows shown, and one more.
PAGING_RESULTS = 200000 + 500 * (CLICKS + 1)
SETTLE_S = 5.0
# A page that rebuilds every drawn row per click takes tens of seconds a click
# at 200k (and, past about 1.5 GB, WebKit's memory-pressure releases on the
# page's own thread make it slower still): the clicks are bounded.
CLICK_LIMIT_S = 120
CLICK_BUDGET_S = 45
RUN_LIMIT_S = 600
SEED = '基准'
TAG = 'LANXI_BENCH_TAG=page_bench_%d' % os.getpid()

# host, the query name its keyword goes in, the shape of its reply
SOURCES = [
    ('www.baidu.com', 'wd', 'baidu'), ('m.baidu.com', 'wd', 'baidu'), ('sug.so.360.cn', 'word', '360'),
    ('m.sm.cn', 'q', 'related_html'), ('sugs.m.sm.cn', 'q', 'sm'), ('sor.html5.qq.com', 'key', 'bracket'),
    ('s.search.bilibili.com', 'term', 'bili'), ('search.video.iqiyi.com', 'key', 'iqiyi_search'),
    ('suggest.video.iqiyi.com', 'key', 'iqiyi_sug'), ('c.y.qq.com', 'key', 'qqmusic'),
    ('suggest.taobao.com', 'q', 'taobao'), ('mobile.yangkeduo.com', 'query', 'pdd'), ('api.bing.com', 'query', 'bing'),
]
# One mark per source keeps the sources' words apart; no q, v or x, so no
# mark beside another letter can spell a default banned word.
MARKS = 'abcdefghijkmn'


def reply_body(shape, query, words):
    def dumps(v):
        return json.dumps(v, ensure_ascii=False)
    if shape == 'baidu':
        return dumps({'g': [{'q': w} for w in words]})
    if shape == '360':
        return dumps({'result': [{'word': w} for w in words]})
    if shape == 'related_html':
        links = ''.join('<a href="#">%s</a>' % w for w in words)
        return '<html><body><div>相关搜索</div><div>%s</div></body></html>' % links
    if shape == 'sm':
        return dumps({'r': [{'w': w} for w in words]})
    if shape == 'bracket':
        return 'window.sogou.sug(["{{%s}}",[%s]])' % (query, ','.join('"%s"' % w for w in words))
    if shape == 'bili':
        return dumps({'result': [{'term': w} for w in words]})
    if shape == 'iqiyi_search':
        return dumps({'data': {'docinfos': [{'albumDocInfo': {'albumTitle': w}} for w in words]}})
    if shape in ('iqiyi_sug', 'qqmusic'):
        return dumps({'data': [{'name': w} for w in words]})
    if shape == 'taobao':
        return dumps({'result': [[w, '1'] for w in words]})
    if shape == 'pdd':
        return dumps({'suggest': words})
    if shape == 'bing':
        return dumps(['{{%s}}' % query, words])
    raise ValueError(shape)


def source_routes(words_per_reply):
    """A route per source host: the asked keyword plus the source's mark and
    one of `words_per_reply` endings, in the source's reply shape."""
    endings = [chr(0x4e00 + i) for i in range(words_per_reply)]
    routes = []
    for (host, query, shape), mark in zip(SOURCES, MARKS):
        words = ['{{%s}}%s%s' % (query, mark, e) for e in endings]
        routes.append({'host': host, 'fill_query': True, 'body': reply_body(shape, query, words)})
    return routes


# Frames from the first batch of a run to its end, and the pace of arrivals;
# set up once, reset for every stream measured.
STREAM_PROBE = """
window.__stream = {max: 0, frames: 0, long: 0, last: 0, on: false, over: false, first: 0, end: 0, results: 0,
                   firstGap: -1, longAt: []};
if (!window.__probe) {
  window.__probe = function (t) {
    const g = window.__stream;
    if (g.over) return;
    if (g.on && g.last) {
      g.max = Math.max(g.max, t - g.last);
      if (g.frames === 0) g.firstGap = t - g.last;
      g.frames++;
      if (t - g.last > %d) {
        g.long++;
        g.longAt.push(Math.round(t - g.first) + ':' + Math.round(t - g.last));
      }
    }
    g.last = t;
    requestAnimationFrame(window.__probe);
  };
  lanxi.listen('mine://batch', function () {
    const g = window.__stream;
    if (!g.on && !g.over) { g.on = true; g.first = performance.now(); }
  });
  lanxi.listen('mine://done', function () {
    const g = window.__stream;
    if (!g.on) return;
    g.on = false; g.over = true; g.end = performance.now();
    g.results = __lanxi_page.state.results.length;
  });
}
requestAnimationFrame(window.__probe);
""" % LONG_FRAME_MS

# One click, timed to the first frame painted after it: the task posted from
# the next animation frame runs once that frame's layout and paint are done.
CLICK_PROBE = """
const done = arguments[arguments.length - 1];
const button = document.getElementById('btnLoadMore');
const t0 = performance.now();
button.click();
requestAnimationFrame(function () {
  const channel = new MessageChannel();
  channel.port1.onmessage = function () { done(performance.now() - t0); };
  channel.port2.postMessage(0);
});
"""


def program_pss_kib():
    pids = with_descendants(tagged_pids(TAG, 'lanxi'))
    return sum(smaps_kib(p) for p in pids), pids


def settled_pss_kib(a):
    a.frame()
    time.sleep(SETTLE_S)
    return program_pss_kib()


def open_view(a, name):
    a.driver.find_element(By.CSS_SELECTOR, '#wnav .wnav-item[data-view="%s"]' % name).click()
    a.wait(lambda: 'active' in a.prop('wv-' + name, 'className'), what='the %s view' % name)


def set_number(a, id_, value):
    a.js("const e = document.getElementById(arguments[0]); e.value = arguments[1];"
         "e.dispatchEvent(new Event('change', {bubbles: true}));", id_, str(value))


# The run's start: from the button with the collection view open, from the
# button with the result view open (the button is then out of sight: it is
# clicked as the page's own click), or through mine_start, with the
# configuration the page would send, as a run the page did not start.
STARTS = ('collect', 'result', 'mine_start')


def start_run(a, how):
    if how == 'collect':
        a.click('btnStart')
        a.wait_run_started()
        return
    if how == 'result':
        open_view(a, 'result')
        a.js("document.getElementById('btnStart').click()")
        a.wait_run_started()
        return
    cfg = a.js("const boxes = document.querySelectorAll('#srcGrid input[data-id]');"
               "const ids = Array.from(boxes).filter(b => b.checked).map(b => b.dataset.id);"
               "const p = __lanxi_page; return p.buildMineConfig(p.lines(document.getElementById('kwInput').value), ids)")
    answer = a.app.invoke('mine_start', {'cfg': cfg})
    if 'error' in answer:
        raise AssertionError('mine_start refused: %r' % answer['error'])


def run_to_end(a, results, delay_ms, how='collect'):
    set_number(a, 'maxInput', results)
    set_number(a, 'delayInput', delay_ms)
    start_run(a, how)
    if how == 'mine_start':
        # the chip still shows the run before's end until this run's first tick
        a.wait(lambda: a.js('return window.__stream.over'), timeout=RUN_LIMIT_S, what='the run to end')
    a.wait(lambda: 'done' in a.prop('runState', 'className'), timeout=RUN_LIMIT_S, what='the run to end')
    a.frame()
    got = a.js('return __lanxi_page.state.results.length')
    if got != results:
        raise AssertionError('the run ended with %d results, not %d' % (got, results))


def web_cpu_s():
    """CPU seconds the program's web processes have used: the page's work,
    whatever else keeps the machine busy."""
    total = 0
    for pid in with_descendants(tagged_pids(TAG, 'lanxi')):
        try:
            with open('/proc/%d/comm' % pid) as f:
                if 'WebProces' not in f.read():   # the name cut to 15 characters
                    continue
            with open('/proc/%d/stat' % pid) as f:
                fields = f.read().rsplit(')', 1)[1].split()
            total += int(fields[11]) + int(fields[12])   # utime, stime
        except (OSError, IndexError, ValueError):
            continue
    return total / os.sysconf('SC_CLK_TCK')


def host_cpu_ticks():
    """(steal, total) ticks of all cores so far: the cpu line of /proc/stat,
    whose eighth figure is the time the host gave to others."""
    with open('/proc/stat') as f:
        fields = f.readline().split()
    if fields[0] != 'cpu':
        raise AssertionError('/proc/stat starts with %r' % fields[0])
    # user nice system idle iowait irq softirq steal; guest time is in user
    ticks = [int(v) for v in fields[1:9]]
    return ticks[7], sum(ticks)


def steal_share(before, after):
    total = after[1] - before[1]
    return (after[0] - before[0]) / total if total > 0 else 0.0


def stream(a, name, delay_ms=STREAM_DELAY_MS, how='collect'):
    a.js(STREAM_PROBE)
    cpu = web_cpu_s()
    ticks = host_cpu_ticks()
    run_to_end(a, STREAM_RESULTS, delay_ms, how)
    steal = steal_share(ticks, host_cpu_ticks())
    cpu = web_cpu_s() - cpu
    if how == 'result':
        open_view(a, 'collect')
    g = a.js('return window.__stream')
    seconds = (g['end'] - g['first']) / 1000.0
    print('%s_seconds=%.1f' % (name, seconds))
    print('%s_results_per_second=%.0f' % (name, g['results'] / seconds))
    print('%s_longest_frame_gap_ms=%.1f' % (name, g['max']))
    print('%s_frames_per_second=%.1f' % (name, g['frames'] / seconds))
    print('%s_frames_over_%d_ms=%d' % (name, LONG_FRAME_MS, g['long']))
    # the frame goals hold only under 0.02: past it, frames drop on any page
    print('%s_steal_share=%.3f' % (name, steal))
    print('%s_first_frame_gap_ms=%.1f' % (name, g['firstGap']))
    print('%s_web_process_cpu_s=%.2f' % (name, cpu))
    # where the long frames fell: ms after the first batch, and the gap
    print('%s_long_frames=%s' % (name, ','.join(g['longAt'][:20])))
    print('%s_load=%.2f' % (name, os.getloadavg()[0]))


def use_sources(a, count, words):
    """The first `count` sources of the grid ticked, every source answering
    `words` words a reply."""
    a.stub.set_routes(source_routes(words))
    a.click('btnSrcNone')
    a.js("const boxes = document.querySelectorAll('#srcGrid input[type=checkbox]');"
         "for (let i = 0; i < arguments[0]; i++) boxes[i].checked = true;", count)
    ticked = a.js("return document.querySelectorAll('#srcGrid input:checked').length")
    if ticked != count:
        raise AssertionError('%d sources ticked, not %d' % (ticked, count))


def hold_to(cpus):
    """Every thread of the program and of its web processes (and what they
    start later) runs on `cpus` only."""
    for pid in with_descendants(tagged_pids(TAG, 'lanxi')):
        try:
            tasks = os.listdir('/proc/%d/task' % pid)
        except OSError:
            continue
        for tid in tasks:
            try:
                os.sched_setaffinity(int(tid), cpus)
            except OSError:
                pass


def own_pss_kib(settle=True):
    """The lanxi process alone, without its web processes."""
    if settle:
        time.sleep(SETTLE_S)
    return sum(smaps_kib(p) for p in tagged_pids(TAG, 'lanxi'))


def clear_results(a):
    open_view(a, 'result')
    a.click('btnResultClear')
    a.wait_toast('结果已清空')
    open_view(a, 'collect')
    a.frame()


def growth_series(a, name, runs, results, special=None):
    """Runs `runs` runs of `results` results, each cleared (`special` gives
    runs of its own by number, which clear themselves). Prints the growth of
    the lanxi process between the second run and the last, per run."""
    kib = []
    for run in range(1, runs + 1):
        if special and run in special:
            special[run]()
        else:
            run_to_end(a, results, STREAM_DELAY_MS)
            clear_results(a)
        # only the two figures used are taken after a settle
        kib.append(own_pss_kib(settle=run in (2, runs)))
    print('%s_pss_mib=%s' % (name, ','.join('%.1f' % (k / 1024.0) for k in kib)))
    if runs < 3:
        print('%s_skipped=fewer than 3 runs' % name)
        return
    print('%s=%.2f' % (name, (kib[-1] - kib[1]) / 1024.0 / (runs - 2)))


# What a command gives when the page has been busy for longer than the bound:
# the driver's script time-out, or the request to the driver timing out.
TIMED_OUT = (TimeoutException, ReadTimeoutError, MaxRetryError)


def click_ms(a):
    a.frame()
    return a.driver.execute_async_script(CLICK_PROBE)


def shown_rows(a):
    """The rows the footer says are shown."""
    tip = a.text('resultFootTip')
    if tip.startswith('已显示 ') or tip.startswith('共 '):
        return int(tip.split()[1])
    return -1


def more_clicks(a, shown):
    """The median of up to CLICKS timed clicks once `shown` rows are drawn
    (the last step there is one untimed click); clicks stop early once they
    have taken CLICK_BUDGET_S."""
    a.js('__lanxi_page.state.displayLimit = arguments[0]', shown - 500)
    click_ms(a)
    if shown_rows(a) != shown:
        raise AssertionError('the footer shows %r, not %d rows' % (a.text('resultFootTip'), shown))
    # That click drew all the rows at once, which a user's clicks never do: the
    # engine's clean-up after it is not part of the clicks measured.
    time.sleep(SETTLE_S)
    times = []
    while len(times) < CLICKS and sum(times) < CLICK_BUDGET_S * 1000:
        times.append(click_ms(a))
    if shown_rows(a) != shown + 500 * len(times):
        raise AssertionError('the footer shows %r after the clicks' % a.text('resultFootTip'))
    return statistics.median(times), times


def paging(a):
    at = {}
    for shown, name in ((5000, '5k'), (200000, '200k')):
        try:
            at[name], times = more_clicks(a, shown)
        except TIMED_OUT:
            print('page_more_click_ms_at_%s_skipped=no frame painted within %d s of a click'
                  % (name, CLICK_LIMIT_S))
            return False
        print('page_more_clicks_at_%s=%d' % (name, len(times)))
        print('page_more_click_ms_at_%s=%.1f' % (name, at[name]))
    print('page_more_click_ratio=%.2f' % (at['200k'] / at['5k']))
    return True


def end_busy_session(a):
    """Ends a session whose page is still busy with a click: everything it
    started (the program, its web processes, the driver) carries the tag."""
    for pid in tagged_pids(TAG):
        if pid != os.getpid():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
    try:
        a.close()
    except Exception:  # noqa: BLE001 - the driver's session went with the program
        pass


def open_app(name):
    """Prints the load, then starts a private Xvfb and a session of the
    program whose processes carry TAG: (display, session), or None after a
    `NAME_skipped=` line when the tools are missing."""
    print('%s_load=%.2f' % (name, os.getloadavg()[0]))
    missing = missing_for_app()
    if missing:
        print('%s_skipped=missing %s' % (name, ','.join(missing)))
        return None
    display = Xvfb()
    os.environ['DISPLAY'] = display.display
    a = AppSession()
    a.env['LANXI_BENCH_TAG'] = TAG.split('=', 1)[1]
    return display, a


def main():
    opened = open_app('page_bench')
    if opened is None:
        return 0
    display, a = opened
    page_idle = True
    try:
        # No command may wait on a busy page for longer than a click may take.
        RemoteConnection.set_timeout(CLICK_LIMIT_S + 30)
        a.start()
        failure = a.boot_failure()
        if failure:
            print('page_bench_skipped=' + failure)
            return 0
        a.driver.set_script_timeout(CLICK_LIMIT_S)
        a.set_field('kwInput', SEED)
        set_number(a, 'saveDirInput', a.dirs['save'])
        use_sources(a, len(SOURCES), WORDS)
        all_cores = os.sched_getaffinity(0)
        few_cores = FEW_CORES <= all_cores and len(all_cores) > len(FEW_CORES)
        if not few_cores:
            print('stream_4cores_skipped=fewer than %d cores to choose from' % (len(FEW_CORES) + 1))

        def four_core_run(name, delay_ms, how='collect'):
            hold_to(FEW_CORES)
            try:
                stream(a, name, delay_ms, how)
            finally:
                hold_to(all_cores)
            clear_results(a)

        def split_streams():
            concurrency = a.js("return document.getElementById('concInput').value")
            use_sources(a, SPLIT_SOURCES, SPLIT_WORDS)
            set_number(a, 'concInput', SPLIT_CONCURRENCY)
            for how in STARTS:
                stream(a, 'split_stream_' + how, SPLIT_DELAY_MS, how)
                clear_results(a)
                if few_cores:
                    four_core_run('split_stream_%s_4cores' % how, SPLIT_DELAY_MS, how)
            use_sources(a, len(SOURCES), WORDS)
            set_number(a, 'concInput', concurrency)

        if STREAMS_ONLY:
            stream(a, 'stream')
            clear_results(a)
            if few_cores:
                four_core_run('stream_4cores', STREAM_DELAY_MS)
            split_streams()
            return 0

        before, _ = settled_pss_kib(a)

        def measured_run():
            stream(a, 'stream')
            after_run, pids = settled_pss_kib(a)
            print('window_processes=%s' % ','.join(process_names(pids)))
            grown = (after_run - before) * 1024.0
            print('window_pss_before_mib=%.1f' % (before / 1024.0))
            print('window_pss_after_run_mib=%.1f' % (after_run / 1024.0))
            print('window_bytes_per_result=%.0f' % (grown / STREAM_RESULTS))
            clear_results(a)
            after_clear, _ = settled_pss_kib(a)
            print('window_pss_after_clear_mib=%.1f' % (after_clear / 1024.0))
            print('window_bytes_kept_after_clear=%.0f' % ((after_clear - before) * 1024.0 / STREAM_RESULTS))
            print('window_share_returned_after_clear=%.2f' % ((after_run - after_clear) * 1024.0 / grown))

        special = {1: measured_run}
        if few_cores:
            special[2] = lambda: four_core_run('stream_4cores', STREAM_DELAY_MS)
        growth_series(a, 'program_growth_mib_per_run', GROWTH_RUNS, STREAM_RESULTS, special)
        growth_series(a, 'program_growth_mib_per_run_small', SMALL_RUNS, SMALL_RESULTS, None)
        split_streams()

        run_to_end(a, PAGING_RESULTS, 0)
        open_view(a, 'result')
        page_idle = paging(a)
    finally:
        try:
            if page_idle:
                a.close()
            else:
                end_busy_session(a)
        finally:
            display.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())
