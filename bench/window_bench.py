#!/usr/bin/python3
"""Window benchmark: start-up to the page's first paint, and the memory of the
program with its web processes once idle. Prints name=value lines.

    xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 bench/window_bench.py build/lanxi [runs]

The program is started through WebKitWebDriver (with --automation) so the page
can be asked for its paint timing; the launch time is taken by a wrapper right
before the program's exec, so the driver's own start-up is not counted.
"""
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "window"))
from page_support.app import App, user_env  # noqa: E402

FIRST_PAINT_GOAL_MS = 400
IDLE_MEMORY_GOAL_MB = 350
IDLE_SETTLE_S = 3.0


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def memory_kb(pid, field):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def program_pid(workdir):
    with open(os.path.join(workdir, "pid")) as f:
        return int(f.read())


def one_run(program, root):
    workdir = os.path.join(root, "run")
    app = App(program, user_env(os.path.join(root, "user")), workdir, ready=App.PAGE_READY,
              record_launch=True)
    try:
        app.wait_for("return performance.getEntriesByType('paint').length > 0"
                     " || performance.getEntriesByType('navigation').length > 0 &&"
                     " performance.getEntriesByType('navigation')[0].loadEventEnd > 0")
        paint = app.driver.execute_script(
            "var p = performance.getEntriesByType('paint');"
            "var fcp = p.filter(function (e) { return e.name === 'first-contentful-paint'; })[0] || p[0];"
            "var at = fcp ? fcp.startTime : performance.getEntriesByType('navigation')[0].loadEventEnd;"
            "return [performance.timeOrigin + at, fcp ? fcp.name : 'load'];")
        with open(os.path.join(workdir, "launch")) as f:
            launched_ms = int(f.read()) / 1e6
        first_paint_ms = paint[0] - launched_ms
        time.sleep(IDLE_SETTLE_S)
        pids = descendants(program_pid(workdir))
        rss = sum(memory_kb(p, "Rss") for p in pids) / 1024
        pss = sum(memory_kb(p, "Pss") for p in pids) / 1024
        return first_paint_ms, paint[1], rss, pss, len(pids)
    finally:
        app.close()


def main():
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/lanxi")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    results = []
    for _ in range(runs):
        with tempfile.TemporaryDirectory() as root:
            results.append(one_run(program, root))
    paint = statistics.median(r[0] for r in results)
    rss = statistics.median(r[2] for r in results)
    pss = statistics.median(r[3] for r in results)
    print("window_runs=%d" % runs)
    print("window_paint_kind=%s" % results[0][1])
    print("window_first_paint_ms=%.0f" % paint)
    print("window_first_paint_goal_ratio=%.2f" % (paint / FIRST_PAINT_GOAL_MS))
    print("window_processes=%d" % results[0][4])
    print("window_idle_rss_mb=%.0f" % rss)
    print("window_idle_pss_mb=%.0f" % pss)
    print("window_idle_pss_goal_ratio=%.2f" % (pss / IDLE_MEMORY_GOAL_MB))


if __name__ == "__main__":
    main()
