"""WebKitWebDriver sessions under a private Xvfb: the helpers every page test
uses, and MiniBrowser (the WebKitGTK engine of the window) showing the page
of the fake back end."""
import os
import shutil
import subprocess
import tempfile
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.remote.webdriver import WebDriver
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.webkitgtk.service import Service

from . import WAIT_LIMIT
from .fake_backend import FakeBackend, PageServer

MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'
WEBDRIVER = '/usr/bin/WebKitWebDriver'
HERE = os.path.dirname(os.path.abspath(__file__))
SCREEN = (1600, 1000)   # the private X server's screen


def missing_tools():
    return [p for p in (MINIBROWSER, WEBDRIVER, shutil.which('Xvfb') or '/usr/bin/Xvfb') if not os.path.exists(p)]


class Xvfb:
    """A private X server, so tests neither need nor disturb a display."""

    def __init__(self, width=SCREEN[0], height=SCREEN[1]):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ['Xvfb', '-displayfd', str(write_fd), '-screen', '0', '%dx%dx24' % (width, height), '-nolisten', 'tcp'],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            raise RuntimeError('Xvfb did not start')
        self.display = ':' + number

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class PageDriver:
    """Helpers over a WebDriver session showing the page (self.driver)."""

    driver = None
    service = None

    def start_driver(self, binary, env, log_path=None, browser_name=None):
        """Starts WebKitWebDriver with environment `env`, and through it
        `binary` with --automation."""
        options = Options()
        options.binary_location = binary
        options.add_argument('--automation')
        if browser_name:
            options.set_capability('browserName', browser_name)
        self.service = Service(WEBDRIVER, env=env, log_path=log_path)
        self.service.start()
        try:
            self.driver = WebDriver(command_executor=self.service.service_url, options=options)
        except Exception:
            self.service.stop()
            raise

    def quit_driver(self):
        try:
            if self.driver is not None:
                self.driver.quit()
        finally:
            self.driver = None
            if self.service is not None:
                self.service.stop()
                self.service = None

    def resize_viewport(self, width, height):
        """Makes the page's viewport (not the outer window) the given size.
        The page learns of a new window size a while later: each step waits
        for it before it measures again."""
        want = [width, height]
        end = time.monotonic() + WAIT_LIMIT
        while time.monotonic() < end:
            inner = self.js('return [innerWidth, innerHeight]')
            if inner == want:
                return
            outer = self.driver.get_window_size()
            self.driver.set_window_size(outer['width'] + width - inner[0], outer['height'] + height - inner[1])
            step = time.monotonic() + 5
            while time.monotonic() < min(step, end) and self.js('return [innerWidth, innerHeight]') == inner:
                time.sleep(0.03)
        raise AssertionError('the viewport is %r, not %r' % (self.js('return [innerWidth, innerHeight]'), want))

    # ---- queries ----

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def el(self, id_):
        return self.driver.find_element(By.ID, id_)

    def text(self, id_):
        return self.js('return document.getElementById(arguments[0]).textContent', id_)

    def value(self, id_):
        return self.js('return document.getElementById(arguments[0]).value', id_)

    def prop(self, id_, name):
        return self.js('return document.getElementById(arguments[0])[arguments[1]]', id_, name)

    def storage(self, key):
        return self.js('return localStorage.getItem(arguments[0])', key)

    def errors(self):
        return self.js('return window.__lanxi_errors || []')

    def toast(self):
        return self.js("var t = document.getElementById('toast'); return t.hidden ? null : t.textContent")

    def wait(self, cond, timeout=WAIT_LIMIT, what='condition'):
        end = time.monotonic() + timeout
        last = None
        while time.monotonic() < end:
            try:
                last = cond()
                if last:
                    return last
            except Exception as e:  # noqa: BLE001 - retried until the deadline
                last = e
            time.sleep(0.03)
        raise AssertionError('timed out waiting for %s (last: %r)' % (what, last))

    def wait_run_started(self, timeout=WAIT_LIMIT):
        """Waits until the page has handled the answer to its mine_start: only
        then has it emptied its list and log for the run, so an event emitted
        before would be wiped out. The start button is disabled in that same
        step, never before the answer."""
        self.wait(lambda: self.js("return document.getElementById('btnStart').disabled"), timeout=timeout,
                  what='the page to handle the answer to its start')

    def record_toasts(self):
        """Starts keeping every toast text of the page now shown (the page
        harness loads the recorder before the page itself)."""
        with open(os.path.join(HERE, 'toast_recorder.js'), encoding='utf-8') as f:
            self.js(f.read())

    def toasts_left(self):
        """The toast texts shown since the last one matched by wait_toast."""
        return self.js('var l = window.__lanxi_toasts; return l ? l.shown.slice(l.taken) : null')

    def wait_toast(self, text=None, match=None, timeout=WAIT_LIMIT):
        """Waits until a toast equal to `text` (or passing `match`) has been
        shown since the last one matched, shown still or not; gives its text."""
        what = 'a matching toast' if match else 'toast %r' % text
        match = match or (lambda t: t == text)

        def found():
            log = self.toasts_left()
            assert log is not None, 'the page keeps no record of its toasts'
            for i, t in enumerate(log):
                if match(t):
                    self.js('window.__lanxi_toasts.taken += arguments[0]', i + 1)
                    return [t]
            return None

        try:
            return self.wait(found, timeout, what).pop()
        except AssertionError as e:
            shown = self.js('return window.__lanxi_toasts ? window.__lanxi_toasts.shown : null')
            raise AssertionError('%s; toasts shown: %r' % (e, shown)) from None

    # ---- actions ----

    def click(self, id_):
        self.el(id_).click()

    def type_into(self, id_, text, clear=True):
        e = self.el(id_)
        if clear:
            e.clear()
        e.send_keys(text)

    def set_field(self, id_, value, event='change'):
        """Sets a field's value as the page would see it after an edit."""
        self.js("var e = document.getElementById(arguments[0]); e.value = arguments[1];"
                "e.dispatchEvent(new Event('input', {bubbles: true}));"
                "if (arguments[2]) e.dispatchEvent(new Event(arguments[2], {bubbles: true}));",
                id_, value, event)

    def emit(self, *events):
        """Delivers events ((name, payload), ...) in one batch, as the shell
        does, and waits until the page has written what they change (it
        writes that once per frame)."""
        self.js('__lanxi_deliver(arguments[0])', [list(e) for e in events])
        self.frame()

    def frame(self):
        """Waits for two page frames, and then for as many as the page still
        needs to write what waits for a frame (it writes one part of the
        window per frame)."""
        self.driver.execute_async_script(
            'var done = arguments[arguments.length - 1];'
            'var later = window.__lanxi_clock ? window.__lanxi_clock.real.setTimeout : setTimeout;'
            'var page = window.__lanxi_page;'
            'function waiting() { return !!(page && page.paintWaiting && page.paintWaiting()); }'
            'function next(left) { requestAnimationFrame(function () {'
            '  if (left > 1 || waiting()) next(left - 1); else later(done, 0); }); }'
            'next(2);')

    # ---- the page harness's records (its fake page object and clock) ----

    def called(self, name):
        """How often the page has called command `name` since it loaded."""
        return self.js('return window.__lanxi_called().filter(n => n === arguments[0]).length', name)

    def settle(self):
        """Waits until every command called has been answered and the page has
        handled the answers, then for two frames."""
        self.wait(lambda: self.js('return window.__lanxi_settled()'), what='the answers to be handled')
        self.frame()

    def advance(self, ms):
        """Moves the page's fake clock on by `ms`, running what falls due."""
        self.js('window.__lanxi_clock.advance(arguments[0])', ms)

    def screenshot(self, path):
        self.driver.save_screenshot(path)


class PageSession(PageDriver):
    """One browser, one fake back end, one page server for a test module."""

    def __init__(self, width=1180, height=760):
        self.tmp = tempfile.mkdtemp(prefix='lanxi-page-')
        self.backend = FakeBackend()
        self.server = PageServer(self.backend)
        # the browser keeps whatever it stores inside the session's folder
        env = dict(os.environ)
        for key in ('XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME'):
            env[key] = os.path.join(self.tmp, key.lower())
        self.start_driver(MINIBROWSER, env, os.path.join(self.tmp, 'webdriver.log'))
        self.driver.set_window_size(width, height)
        self.resize_viewport(width, height)

    def close(self):
        try:
            self.quit_driver()
        finally:
            self.server.close()
            shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- page life ----

    def open(self, clear_storage=False, storage=None, wait_boot=True, clock=False):
        """Loads the page; optionally with local storage emptied or preset
        first, or with its timers on a fake clock (see advance)."""
        d = self.driver
        if clear_storage or storage is not None:
            if not d.current_url.startswith(self.server.url):
                d.get(self.server.url + 'blank')
            d.execute_script('localStorage.clear()')
            for k, v in (storage or {}).items():
                d.execute_script('localStorage.setItem(arguments[0], arguments[1])', k, v)
        d.get(self.server.url + ('?clock' if clock else ''))
        if wait_boot:
            self.wait(lambda: self.text('wbQueue').startswith('已查询'), what='boot to finish')

    def fresh(self, storage=None, clock=False):
        """A clean start: default back end, given (or empty) local storage."""
        self.backend.reset()
        self.open(clear_storage=True, storage=storage, clock=clock)
