#!/usr/bin/python3
"""The real window while the watch folder runs: keyword files dropped into
the watch folder one after another, each mined to FILE_RESULTS results by a
run the page did not start. The page's list must hold each run's results
alone, and its web process must not grow with the files.

    /usr/bin/python3 bench/watch_page_bench.py [path/to/lanxi]

One start of the program with all thirteen sources routed to the local stub
(as bench/page_bench.py does). A run from the page first sets the
configuration the watch folder runs with; then FILES files are dropped, each
once the one before has been mined and archived. Prints name=value lines:
the web process's PSS after each file (settled), its growth per file after
the first WARM_UP files (the slope of a straight line through them), and
the frames of the last file's stream (from its first batch to its end).
`watch_page_bench_skipped=...` when the tools are missing.

`watch_web_growth_after_collections_mib_per_file` is the slope through the
files right after a collection.

Goals: watch_web_growth_mib_per_file <= 0.5; watch_stream_frames_per_second
>= 50 and watch_stream_longest_frame_gap_ms <= 50.
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import page_bench as pb  # noqa: E402  (sets the program's path from argv, as it does for itself)

from page_support.processes import process_names, smaps_kib, tagged_pids, with_descendants  # noqa: E402

# The collector frees the web process's garbage every ~32 MB allocated, four
# or five files apart, so the figures climb and fall by 20-30 MiB: twenty
# files are too few for a slope through them to tell growth from where the
# series starts and ends in that cycle.
FILES = int(os.environ.get('LANXI_BENCH_WATCH_FILES', '40'))
FILE_RESULTS = int(os.environ.get('LANXI_BENCH_WATCH_RESULTS', '20000'))
WARM_UP = 3
# a file settles once untouched this long; the watch task looks every 5 s
AGED_S = 10
SETTLE_S = 3.0
FILE_LIMIT_S = 300


def web_pss_kib():
    """The web process alone (its name is cut to 15 characters)."""
    pids = with_descendants(tagged_pids(pb.TAG, 'lanxi'))
    return sum(smaps_kib(p) for p in pids if process_names([p])[0].startswith('WebKitWebProc'))


def after_collections(pss):
    """(file, PSS) where the figure fell from the file before: the web
    process right after its collector ran, without the garbage of the files
    since the collection before (it collects every ~32 MB allocated, a few
    files apart, so the plain figures climb and fall by tens of MiB)."""
    return [(i, k) for i, k in enumerate(pss) if i > 0 and k < pss[i - 1]]


def drop_file(folder, number):
    path = os.path.join(folder, '挂机%02d.txt' % number)
    with open(path, 'w', encoding='utf-8') as f:
        f.write('挂机%02d\n' % number)
    aged = time.time() - AGED_S
    os.utime(path, (aged, aged))
    return path


def processed(a):
    reply = a.app.invoke('idle_status')
    return reply['value']['status']['processed'] if 'value' in reply else -1


def mine_file(a, number):
    """Drops file `number`, waits until it is archived and the page has shown
    its run's end, and checks that the page's list holds that run alone."""
    a.js(pb.STREAM_PROBE)
    drop_file(a.dirs['watch'], number)
    a.wait(lambda: processed(a) == number, timeout=FILE_LIMIT_S, what='file %d to be mined' % number)
    a.wait(lambda: a.js('return window.__stream.over'), what='the page to show the end of run %d' % number)
    a.frame()
    got = a.js('return __lanxi_page.state.results.length')
    if got != FILE_RESULTS:
        raise AssertionError('after file %d the page holds %d results, not %d' % (number, got, FILE_RESULTS))
    return a.js('return window.__stream')


def main():
    opened = pb.open_app('watch_page_bench')
    if opened is None:
        return 0
    display, a = opened
    try:
        a.stub.set_routes(pb.source_routes(pb.WORDS))
        a.start()
        failure = a.boot_failure()
        if failure:
            print('watch_page_bench_skipped=' + failure)
            return 0
        a.set_field('kwInput', pb.SEED)
        pb.set_number(a, 'saveDirInput', a.dirs['save'])
        a.click('btnSrcAll')
        # the watch folder runs with the configuration of the last start
        pb.run_to_end(a, FILE_RESULTS, pb.STREAM_DELAY_MS)
        reply = a.app.invoke('idle_set', {'enabled': True, 'dir': a.dirs['watch']})
        if 'value' not in reply:
            raise AssertionError('idle_set refused: %r' % reply)
        pss = []
        stream = None
        for number in range(1, FILES + 1):
            stream = mine_file(a, number)
            time.sleep(SETTLE_S)
            pss.append(web_pss_kib())
        print('watch_files=%d' % FILES)
        print('watch_results_per_file=%d' % FILE_RESULTS)
        print('watch_web_pss_mib=%s' % ','.join('%.1f' % (k / 1024.0) for k in pss))
        if FILES <= WARM_UP + 1:
            print('watch_web_growth_mib_per_file_skipped=no more than %d files' % (WARM_UP + 1))
        else:
            # the collector makes single figures swing by tens of MiB: the
            # slope over every file after the warm-up
            after = [k / 1024.0 for k in pss[WARM_UP:]]
            print('watch_web_growth_mib_per_file=%.2f' % statistics.linear_regression(range(len(after)), after).slope)
            lows = after_collections(pss)
            if len(lows) >= 2:
                print('watch_web_growth_after_collections_mib_per_file=%.2f'
                      % statistics.linear_regression([i for i, _ in lows], [k / 1024.0 for _, k in lows]).slope)
        seconds = (stream['end'] - stream['first']) / 1000.0
        print('watch_stream_seconds=%.1f' % seconds)
        print('watch_stream_frames_per_second=%.1f' % (stream['frames'] / seconds))
        print('watch_stream_longest_frame_gap_ms=%.1f' % stream['max'])
        print('watch_page_bench_load_at_end=%.2f' % os.getloadavg()[0])
    finally:
        try:
            a.close()
        finally:
            display.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())
