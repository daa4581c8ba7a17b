#!/usr/bin/python3
"""Window benchmark: start-up to the page's first paint, against a bare GTK
window with a WebKit view showing one line (bench/bare_webview.cpp), and the
memory of the program with its web processes once idle. Prints name=value lines.

    /usr/bin/python3 bench/window_bench.py build/lanxi [build/bench/bare_webview] [pairs]

Both programs are started the same way, alternately in one run and on one
private X server: through WebKitWebDriver (with --automation) so the page can
be asked for its paint timing, with the launch time taken by a wrapper right
before the program's exec, so the driver's own start-up is not counted. An
absolute time says little on a shared machine; the ratio of the two is the
figure: startup_over_bare_webview, the median of the program over the median
of the bare view, with the lowest and highest ratio of one pair.
"""
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window"))
from page_support import WAIT_LIMIT  # noqa: E402
from page_support.app import App, user_env  # noqa: E402
from page_support.browser import Xvfb, missing_tools  # noqa: E402
from page_support.processes import smaps_kib, with_descendants  # noqa: E402

STARTUP_OVER_BARE_GOAL = 1.3
IDLE_MEMORY_GOAL_MB = 350
IDLE_SETTLE_S = 3.0
BARE_READY = "return document.readyState === 'complete'"
PAINTED = ("return performance.getEntriesByType('paint').length > 0"
           " || performance.getEntriesByType('navigation').length > 0 &&"
           " performance.getEntriesByType('navigation')[0].loadEventEnd > 0")
FIRST_PAINT = ("var p = performance.getEntriesByType('paint');"
               "var fcp = p.filter(function (e) { return e.name === 'first-contentful-paint'; })[0] || p[0];"
               "var at = fcp ? fcp.startTime : performance.getEntriesByType('navigation')[0].loadEventEnd;"
               "return [performance.timeOrigin + at, fcp ? fcp.name : 'load'];")


def read_int(path):
    with open(path) as f:
        return int(f.read())


def wait_gone(pids):
    """Waits until every one of the processes has ended, so one start's
    shutdown neither loads the next one nor outlives its folders."""
    end = time.monotonic() + WAIT_LIMIT
    while time.monotonic() < end:
        if not any(os.path.exists("/proc/%d" % p) and not zombie(p) for p in pids):
            return
        time.sleep(0.05)
    raise AssertionError("processes %r did not end" % pids)


def zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def one_run(program, browser_name, ready, with_memory):
    """Exec to first paint in ms and the paint's kind; with_memory adds the
    idle RSS and PSS (MB) of the program's processes and their count."""
    with tempfile.TemporaryDirectory() as root:
        workdir = os.path.join(root, "run")
        app = App(program, user_env(os.path.join(root, "user")), workdir, ready=ready, record_launch=True,
                  browser_name=browser_name)
        pids = with_descendants([read_int(os.path.join(workdir, "pid"))])
        try:
            app.wait_for(PAINTED)
            painted_ms, kind = app.driver.execute_script(FIRST_PAINT)
            result = {"paint_ms": painted_ms - read_int(os.path.join(workdir, "launch")) / 1e6, "kind": kind}
            if with_memory:
                time.sleep(IDLE_SETTLE_S)
                pids = with_descendants([read_int(os.path.join(workdir, "pid"))])
                result["rss"] = sum(smaps_kib(p, "Rss") for p in pids) / 1024
                result["pss"] = sum(smaps_kib(p, "Pss") for p in pids) / 1024
                result["processes"] = len(pids)
            return result
        finally:
            app.close()
            wait_gone(pids)


def main():
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/lanxi")
    bare = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else
                           os.path.join(os.path.dirname(program), "bench", "bare_webview"))
    pairs = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    missing = [p for p in missing_tools() if 'MiniBrowser' not in p]
    missing += [p for p in (program, bare) if not os.access(p, os.X_OK)]
    if missing:
        print("window_skipped=" + ",".join(missing))
        return 1
    display = Xvfb()
    os.environ["DISPLAY"] = display.display
    real, base = [], []
    try:
        for i in range(pairs):
            # Every other pair starts with the bare view, so a drift in the
            # machine's load weighs on both alike.
            steps = [(real, program, "lanxi", App.PAGE_READY, True),
                     (base, bare, "bare_webview", BARE_READY, False)]
            for into, *run in (steps if i % 2 == 0 else steps[::-1]):
                into.append(one_run(*run))
    finally:
        display.close()

    real_ms = statistics.median(r["paint_ms"] for r in real)
    bare_ms = statistics.median(r["paint_ms"] for r in base)
    pair_ratios = [r["paint_ms"] / b["paint_ms"] for r, b in zip(real, base)]
    rss = statistics.median(r["rss"] for r in real)
    pss = statistics.median(r["pss"] for r in real)
    print("window_pairs=%d" % pairs)
    print("window_paint_kind=%s" % real[0]["kind"])
    print("bare_webview_paint_kind=%s" % base[0]["kind"])
    print("window_first_paint_ms=%.0f" % real_ms)
    print("bare_webview_first_paint_ms=%.0f" % bare_ms)
    print("startup_over_bare_webview=%.2f" % (real_ms / bare_ms))
    print("startup_over_bare_webview_pair_min=%.2f" % min(pair_ratios))
    print("startup_over_bare_webview_pair_max=%.2f" % max(pair_ratios))
    print("startup_over_bare_webview_goal=%.2f" % STARTUP_OVER_BARE_GOAL)
    print("window_processes=%d" % real[0]["processes"])
    print("window_idle_rss_mb=%.0f" % rss)
    print("window_idle_pss_mb=%.0f" % pss)
    print("window_idle_pss_goal_ratio=%.2f" % (pss / IDLE_MEMORY_GOAL_MB))
    return 0


if __name__ == "__main__":
    sys.exit(main())
