"""The real program (build/lanxi) or the test build of its window, started
through WebKitWebDriver with its folders inside a temporary directory; and a
session of the program whose sources are routed to the local HTTPS stub."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from . import WAIT_LIMIT
from .browser import PageDriver, missing_tools
from .dialogs import answer_dialog

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..'))
sys.path.insert(0, os.path.join(REPO, 'tests', 'support'))
from lanxi_stub import Stub  # noqa: E402

PROGRAM = os.environ.get('LANXI_BIN') or os.path.join(REPO, 'build', 'lanxi')
FIXTURE = os.environ.get('LANXI_FIXTURE_BIN') or os.path.join(REPO, 'build', 'lanxi_fixture_shell')
STUB_PROGRAM = os.environ.get('LANXI_STUB_BIN') or os.path.join(REPO, 'build', 'tests', 'lanxi_stub')
ARTIFACTS = os.environ.get('LANXI_ARTIFACTS') or os.path.join(os.path.dirname(PROGRAM), 'artifacts')


def program_path():
    return PROGRAM


def missing_for_app():
    missing = [p for p in missing_tools() if 'MiniBrowser' not in p]
    missing += [p for p in (PROGRAM, STUB_PROGRAM) if not os.access(p, os.X_OK)]
    return missing


def user_env(home):
    """An environment whose every per-user folder lies under `home`."""
    env = dict(os.environ)
    for key, sub in (('HOME', 'home'), ('XDG_DATA_HOME', 'data'), ('XDG_CACHE_HOME', 'cache'),
                     ('XDG_CONFIG_HOME', 'config'), ('APPDATA', 'appdata'), ('LOCALAPPDATA', 'local')):
        env[key] = os.path.join(str(home), sub)
        os.makedirs(env[key], exist_ok=True)
    return env


class App(PageDriver):
    """One start of a program, through a wrapper that records its exit status."""

    FIXTURE_READY = "return document.readyState === 'complete' && !!window.mainRan"
    PAGE_READY = "return document.readyState === 'complete' && !!window.lanxi"

    def __init__(self, binary, env, workdir, ready=FIXTURE_READY, record_launch=False, browser_name='lanxi'):
        self.workdir = str(workdir)
        os.makedirs(self.workdir, exist_ok=True)
        self.status_file = os.path.join(self.workdir, 'status')
        self.record_launch = record_launch
        if os.path.exists(self.status_file):
            os.remove(self.status_file)
        wrapper = os.path.join(self.workdir, 'run.sh')
        with open(wrapper, 'w') as f:
            f.write('#!/bin/sh\n')
            if record_launch:
                # The launch time and the program's pid (exec keeps the shell's pid).
                f.write('echo $$ >"%s/pid"\ndate +%%s%%N >"%s/launch"\nexec "%s" "$@"\n'
                        % (self.workdir, self.workdir, binary))
            else:
                f.write('"%s" "$@" 2>"%s/stderr"\necho $? >"%s.part"\nmv "%s.part" "%s"\n'
                        % (binary, self.workdir, self.status_file, self.status_file, self.status_file))
        os.chmod(wrapper, 0o755)
        self.start_driver(wrapper, env, browser_name=browser_name)
        self.closed = False
        self.wait_for(ready)

    def wait_for(self, script, timeout=WAIT_LIMIT):
        self.wait(lambda: self.js(script), timeout, what=script)

    def invoke(self, name, args=None):
        """The page's command call: {'value': reply} or {'error': text}."""
        return self.driver.execute_async_script(
            "var done = arguments[arguments.length - 1];"
            "window.lanxi.invoke(arguments[0], arguments[1]).then("
            "  function (v) { done({value: v === undefined ? null : v}); },"
            "  function (e) { done({error: e}); });",
            name, {} if args is None else args)

    def close(self):
        """Closes the window the way the session ends; gives the exit status."""
        self.closed = True
        self.quit_driver()
        return self.exit_status()

    def exit_status(self, timeout=WAIT_LIMIT):
        if self.record_launch:
            return None
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.status_file):
                with open(self.status_file) as f:
                    return int(f.read().strip())
            time.sleep(0.02)
        raise AssertionError('the program did not end')


class AppSession(PageDriver):
    """The program, restarted as a test needs, with its sources routed to one
    stub for the whole session and its folders in one temporary directory."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix='lanxi-app-')
        self.dirs = {name: os.path.join(self.tmp, name) for name in ('save', 'watch')}
        for d in self.dirs.values():
            os.makedirs(d, exist_ok=True)
        self.env = user_env(self.tmp)
        self.dirs['home'] = self.env['HOME']
        self.stub = Stub(STUB_PROGRAM)
        self.env.update(self.stub.env())
        self.env.update({'GTK_A11Y': 'none', 'NO_AT_BRIDGE': '1'})
        self.app = None
        self.starts = 0

    def start(self, wait_boot=True):
        self.starts += 1
        self.app = App(PROGRAM, self.env, os.path.join(self.tmp, 'run-%d' % self.starts), ready=App.PAGE_READY)
        self.driver = self.app.driver
        if wait_boot:
            self.wait_boot()

    def wait_boot(self):
        self.wait(lambda: self.text('wbQueue').startswith('已查询'), what='boot to finish')
        self.record_toasts()

    def boot_failure(self):
        """The start-up failure toast, or None when the page booted."""
        t = self.toast()
        if t and t.startswith('初始化失败：'):
            return t
        if self.js("return document.querySelectorAll('#srcGrid .src-item').length") == 0:
            return 'no sources shown (the toast has gone)'
        return None

    def stop(self):
        if self.app is not None:
            try:
                self.app.close()
            finally:
                self.app = self.driver = None

    def restart(self):
        self.stop()
        self.start()

    def close(self):
        try:
            self.stop()
        finally:
            self.stub.close()
            shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- dialogs, driven as a person would ----

    def answer_dialog(self, title, path):
        """Waits for the GTK dialog titled `title`, types `path` into its
        location field and accepts it, with real key presses (XTEST)."""
        if not answer_dialog(title, path):
            raise AssertionError('no dialog titled %r was answered' % title)


def save_screenshot(app, title, name):
    """Keeps a picture of the window, read from the X server once the page has
    drawn its next frames, in the artifacts folder."""
    import gi
    gi.require_version('Gdk', '3.0')
    from gi.repository import Gdk

    app.driver.execute_async_script(
        "var done = arguments[arguments.length - 1];"
        "requestAnimationFrame(function () { requestAnimationFrame(function () { setTimeout(done, 50); }); });")
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, name)
    x, y, width, height = x_window(title)
    pixbuf = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
    pixbuf.savev(path, 'png', [], [])
    return path


def _x_window_id(title):
    ids = subprocess.run(['xdotool', 'search', '--name', '^%s$' % title], capture_output=True,
                         text=True).stdout.split()
    return ids[0] if ids else None


def x_window(title):
    """Geometry of the X window with that title: (x, y, width, height), via xdotool."""
    wid = _x_window_id(title)
    if wid is None:
        return None
    out = subprocess.run(['xdotool', 'getwindowgeometry', '--shell', wid], capture_output=True, text=True).stdout
    values = dict(line.split('=', 1) for line in out.split())
    return tuple(int(values[k]) for k in ('X', 'Y', 'WIDTH', 'HEIGHT'))


def x_properties(title, *names):
    """xprop's text of the named properties of the X window with that title."""
    wid = _x_window_id(title)
    assert wid, 'no window titled ' + title
    return subprocess.run(['xprop', '-id', wid, *names], capture_output=True, text=True).stdout
