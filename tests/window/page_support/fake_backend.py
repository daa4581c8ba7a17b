"""A fake back end for the page harness.

Serves the page of web/ (its script as the build bundles it) on loopback with
the window's content security policy (commands reach this server instead of the shell's channel), and
answers the page's commands from a table the test can change.
"""
import copy
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import WAIT_LIMIT

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from lanxi_probe import source_table  # noqa: E402

WEB_DIR = os.path.normpath(os.path.join(os.path.dirname(__file__), '..', '..', '..', 'web'))
HERE = os.path.dirname(os.path.abspath(__file__))

CSP = ("default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
       "font-src 'self' data:; connect-src 'self'; script-src 'self'")

SAVE_DIR = '/opt/lanxi/data'


def default_replies():
    return {
        'app_info': {
            'defaults': {'concurrency': 6, 'delay_ms': 300, 'max_count': 2000, 'max_len': 40, 'min_len': 2},
            'exe_path': '/opt/lanxi/lanxi', 'help_url': 'https://example.invalid/lanxi.html',
            'save_dir': SAVE_DIR, 'soft_id': 'lanxi', 'soft_name': '蓝汐助手', 'version': '4.5',
        },
        'sources_list': source_table(),  # the program's own table
        'changelog': {'text': 'v4.5\r\n- 新增挂机模式\r\n- 修复若干问题'},
        'idle_status': {'dir': '', 'enabled': False,
                        'status': {'dir': '', 'enabled': False, 'last_file': '', 'last_time': '',
                                   'message': '未启用', 'pending': 0, 'processed': 0}},
        'idle_set': None,  # computed from the arguments unless a test sets it
        'pick_folder': {'ok': False, 'path': ''},
        'pick_keyword_file': {'keywords': [], 'name': '', 'ok': False, 'path': ''},
        'open_path': {'ok': True, 'path': ''},
        'mine_start': None,
        'mine_status': {'count': 0, 'done_keywords': 0, 'elapsed_ms': 0, 'errors': 0, 'finished': False,
                        'max_count': 2000, 'message': '', 'queue': 0, 'running': True, 'save_path': ''},
        'mine_stop': {'ok': True},
        'mine_clear': {'ok': True},
        'clear_cache': {'ok': True},
        'mine_stats': {'avg_len': 0, 'count': 0, 'done_keywords': 0, 'errors': 0},
        'mine_source_stats': {},
        'mine_export': SAVE_DIR + '/长尾词导出_20260101120000.txt',
    }


class Error:
    """A reply that rejects the call with `text`."""

    def __init__(self, text):
        self.text = text


class FakeBackend:
    def __init__(self):
        self.lock = threading.Condition()
        self.gates = {}
        self.reset()

    def reset(self):
        with self.lock:
            self.replies = default_replies()
            self.calls = []
            gates, self.gates = self.gates, {}
        for gate in gates.values():
            gate.set()

    def set(self, name, value):
        """value: a JSON value, an Error, or a callable (args) -> value/Error."""
        with self.lock:
            self.replies[name] = value

    def hold(self, name):
        """Calls of `name` wait until release(name) or the next reset()."""
        with self.lock:
            self.gates[name] = threading.Event()

    def release(self, name):
        with self.lock:
            gate = self.gates.pop(name, None)
        if gate:
            gate.set()

    def calls_of(self, name):
        with self.lock:
            return [copy.deepcopy(a) for n, a in self.calls if n == name]

    def names(self):
        with self.lock:
            return [n for n, _ in self.calls]

    def wait_for_call(self, name, count=1, timeout=WAIT_LIMIT):
        with self.lock:
            ok = self.lock.wait_for(lambda: sum(1 for n, _ in self.calls if n == name) >= count, timeout)
        if not ok:
            raise AssertionError('command %s not called %d time(s); calls: %s' % (name, count, self.names()))
        return self.calls_of(name)

    def answer(self, name, args):
        with self.lock:
            self.calls.append((name, copy.deepcopy(args)))
            self.lock.notify_all()
            gate = self.gates.get(name)
            if name not in self.replies:
                return False, 'command %s not found' % name
            reply = self.replies[name]
        if gate:
            gate.wait()
        if callable(reply):
            reply = reply(args)
        elif reply is None and name == 'idle_set':
            reply = {'dir': args.get('dir', ''), 'enabled': bool(args.get('enabled')),
                     'status': {'last_file': '', 'last_time': '', 'message': '', 'pending': 0, 'processed': 0}}
        if isinstance(reply, Error):
            return False, reply.text
        return True, copy.deepcopy(reply)


# The harness's own scripts, loaded before the page's (the clock on request).
HARNESS_SCRIPTS = {
    '/__fake_page_object.js': 'fake_page_object.js',
    '/__toast_recorder.js': 'toast_recorder.js',
    '/__fake_clock.js': 'fake_clock.js',
}


# The page's style sheet, served as its file; nested paths name none.
PAGE_FILES = {n for n in os.listdir(WEB_DIR) if n.endswith('.css')}


def page_script():
    """main.js as the build makes it: the bundle of web/'s modules that the
    build wrote (read at each request, so a rebuilt one shows)."""
    path = os.environ.get('LANXI_PAGE_SCRIPT')
    assert path, 'LANXI_PAGE_SCRIPT names no bundle: run the page tests through ctest'
    with open(path, 'rb') as f:
        return f.read()


class _Handler(BaseHTTPRequestHandler):
    backend = None

    def log_message(self, *args):
        pass

    def _send(self, status, body, ctype, extra=None):
        self.send_response(status)
        self.send_header('Content-Type', ctype)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Cache-Control', 'no-store')
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path, _, query = self.path.partition('?')
        if path in HARNESS_SCRIPTS:
            with open(os.path.join(HERE, HARNESS_SCRIPTS[path]), 'rb') as f:
                return self._send(200, f.read(), 'text/javascript; charset=utf-8')
        name = path[1:]
        if name == 'main.js':
            return self._send(200, page_script(), 'text/javascript; charset=utf-8')
        if name in PAGE_FILES:
            with open(os.path.join(WEB_DIR, name), 'rb') as f:
                return self._send(200, f.read(), 'text/css; charset=utf-8')
        # Every other path serves the markup, as the shell does.
        with open(os.path.join(WEB_DIR, 'index.html'), 'rb') as f:
            html = f.read()
        # the harness's scripts go before the page's own
        marker = b'<script src="main.js"></script>'
        assert html.count(b'<script') == 1 and marker in html, 'the markup loads more than main.js'
        scripts = ['/__fake_page_object.js', '/__toast_recorder.js']
        if 'clock' in query.split('&'):
            scripts.append('/__fake_clock.js')
        html = html.replace(marker, b''.join(b'<script src="%s"></script>\n' % s.encode() for s in scripts) + marker)
        return self._send(200, html, 'text/html; charset=utf-8', {'Content-Security-Policy': CSP})

    def do_POST(self):
        length = int(self.headers.get('Content-Length', '0'))
        msg = json.loads(self.rfile.read(length).decode('utf-8'))
        ok, value = self.backend.answer(msg['cmd'], msg.get('args', {}))
        body = json.dumps({'ok': True, 'value': value} if ok else {'ok': False, 'error': value},
                          ensure_ascii=False).encode('utf-8')
        self._send(200, body, 'application/json')


class PageServer:
    def __init__(self, backend):
        handler = type('Handler', (_Handler,), {'backend': backend})
        self.httpd = ThreadingHTTPServer(('127.0.0.1', 0), handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return 'http://127.0.0.1:%d/' % self.httpd.server_address[1]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
