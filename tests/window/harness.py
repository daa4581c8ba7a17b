"""Starts the program under WebKitWebDriver and drives its page with Selenium."""
import os
import shutil
import subprocess
import time

from selenium.webdriver.remote.webdriver import WebDriver
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.webkitgtk.service import Service

from page_support import WAIT_LIMIT

WEBDRIVER = "/usr/bin/WebKitWebDriver"
PROGRAM = os.environ.get("LANXI_BIN", "")
FIXTURE = os.environ.get("LANXI_FIXTURE_BIN", "")
ARTIFACTS = os.environ.get("LANXI_ARTIFACTS", "")


def user_env(home):
    """An environment whose every per-user folder lies under `home`."""
    env = dict(os.environ)
    for key, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                     ("XDG_CONFIG_HOME", "config"), ("APPDATA", "appdata"), ("LOCALAPPDATA", "local")):
        env[key] = os.path.join(str(home), sub)
        os.makedirs(env[key], exist_ok=True)
    return env


class App:
    """One start of a program, through a wrapper that records its exit status."""

    FIXTURE_READY = "return document.readyState === 'complete' && !!window.mainRan"
    PAGE_READY = "return document.readyState === 'complete' && !!window.lanxi"

    def __init__(self, binary, env, workdir, ready=FIXTURE_READY, record_launch=False):
        self.workdir = str(workdir)
        os.makedirs(self.workdir, exist_ok=True)
        self.status_file = os.path.join(self.workdir, "status")
        self.record_launch = record_launch
        if os.path.exists(self.status_file):
            os.remove(self.status_file)
        wrapper = os.path.join(self.workdir, "run.sh")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n")
            if record_launch:
                # The launch time and the program's pid (exec keeps the shell's pid).
                f.write('echo $$ >"%s/pid"\ndate +%%s%%N >"%s/launch"\nexec "%s" "$@"\n'
                        % (self.workdir, self.workdir, binary))
            else:
                f.write('"%s" "$@" 2>"%s/stderr"\necho $? >"%s.part"\nmv "%s.part" "%s"\n'
                        % (binary, self.workdir, self.status_file, self.status_file, self.status_file))
        os.chmod(wrapper, 0o755)
        options = Options()
        options.binary_location = wrapper
        options.add_argument("--automation")
        options.set_capability("browserName", "lanxi")
        self.service = Service(WEBDRIVER, env=env)
        self.service.start()
        try:
            self.driver = WebDriver(command_executor=self.service.service_url, options=options)
        except Exception:
            self.service.stop()
            raise
        self.closed = False
        self.wait_for(ready)

    def wait_for(self, script, timeout=WAIT_LIMIT):
        WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(lambda d: d.execute_script(script))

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
        try:
            self.driver.quit()
        finally:
            self.service.stop()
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
        raise AssertionError("the program did not end")


def save_screenshot(app, title, name):
    """Keeps a picture of the window, read from the X server once the page has
    drawn its next frames, in the artifacts folder."""
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    app.driver.execute_async_script(
        "var done = arguments[arguments.length - 1];"
        "requestAnimationFrame(function () { requestAnimationFrame(function () { setTimeout(done, 50); }); });")
    folder = ARTIFACTS or os.path.join(os.getcwd(), "artifacts")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    x, y, width, height = x_window(title)
    pixbuf = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
    pixbuf.savev(path, "png", [], [])
    return path


def x_window(title):
    """Geometry of the X window with that title: (x, y, width, height), via xdotool."""
    ids = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], capture_output=True,
                         text=True).stdout.split()
    if not ids:
        return None
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[0]], capture_output=True,
                         text=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def x_properties(title, *names):
    """xprop's text of the named properties of the X window with that title."""
    ids = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], capture_output=True,
                         text=True).stdout.split()
    assert ids, "no window titled " + title
    return subprocess.run(["xprop", "-id", ids[0], *names], capture_output=True, text=True).stdout


def have_program():
    return bool(PROGRAM) and shutil.which(WEBDRIVER) is not None
