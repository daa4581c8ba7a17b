"""The real program (build/lanxi) in its own window under a private Xvfb,
driven through WebKitWebDriver, its sources routed to a local HTTPS stub and
its folders inside a temporary directory."""
import os
import shutil
import tempfile

from .browser import PageDriver, Xvfb, missing_tools, start_driver
from .dialogs import answer_dialog
from .https_stub import SuggestStub

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..'))


def program_path():
    return os.environ.get('LANXI_BIN') or os.path.join(REPO, 'build', 'lanxi')


def missing_for_app():
    missing = [p for p in missing_tools() if 'MiniBrowser' not in p]
    if not os.access(program_path(), os.X_OK):
        missing.append(program_path())
    if not shutil.which('openssl'):
        missing.append('openssl')
    return missing


class AppSession(PageDriver):
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix='lanxi-app-')
        self.dirs = {name: os.path.join(self.tmp, name) for name in ('home', 'appdata', 'data', 'cache', 'config', 'local',
                                                                       'save', 'watch')}
        for d in self.dirs.values():
            os.makedirs(d, exist_ok=True)
        self.xvfb = Xvfb()
        self.stub = SuggestStub(self.tmp)
        self.env = {
            'DISPLAY': self.xvfb.display,
            'HOME': self.dirs['home'],
            'APPDATA': self.dirs['appdata'],
            'LOCALAPPDATA': self.dirs['local'],
            'XDG_DATA_HOME': self.dirs['data'],
            'XDG_CACHE_HOME': self.dirs['cache'],
            'XDG_CONFIG_HOME': self.dirs['config'],
            'LANXI_CONNECT_TO': self.stub.connect_to,
            'LANXI_CA_FILE': self.stub.ca_file,
            'GTK_A11Y': 'none',
            'NO_AT_BRIDGE': '1',
        }
        self.driver = None
        self.starts = 0

    def start(self, wait_boot=True):
        self.starts += 1
        self.driver = start_driver(program_path(), self.env, os.path.join(self.tmp, 'webdriver-%d.log' % self.starts),
                                   browser_name='lanxi')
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
        if self.driver is not None:
            try:
                self.driver.quit()
            finally:
                self.driver = None

    def restart(self):
        self.stop()
        self.start()

    def close(self):
        try:
            self.stop()
        finally:
            self.stub.close()
            self.xvfb.close()
            shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- dialogs, driven as a person would ----

    def answer_dialog(self, title, path):
        """Waits for the GTK dialog titled `title`, types `path` into its
        location field and accepts it, with real key presses (XTEST)."""
        if not answer_dialog(title, path, env=dict(os.environ, DISPLAY=self.xvfb.display)):
            raise AssertionError('no dialog titled %r was answered' % title)
