"""A local HTTPS stand-in for the suggestion services, for tests of the real
program: a throw-away CA and server certificate made with openssl, one
loopback server, replies built per source from a word function."""
import json
import os
import ssl
import subprocess
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import WAIT_LIMIT

HOSTS = ['www.baidu.com', 'm.baidu.com', 'sug.so.360.cn', 'm.sm.cn', 'sugs.m.sm.cn', 'sor.html5.qq.com',
         's.search.bilibili.com', 'search.video.iqiyi.com', 'suggest.video.iqiyi.com', 'c.y.qq.com',
         'suggest.taobao.com', 'mobile.yangkeduo.com', 'api.bing.com', 'api.ipify.org']

# host -> (query key of the keyword, reply builder from a word list)
FORMATS = {
    'www.baidu.com': ('wd', lambda ws: json.dumps({'g': [{'q': w} for w in ws]}, ensure_ascii=False)),
    'm.baidu.com': ('wd', lambda ws: json.dumps({'g': [{'q': w} for w in ws]}, ensure_ascii=False)),
    'api.bing.com': ('query', lambda ws: json.dumps(['x', ws], ensure_ascii=False)),
}


def make_certificates(folder):
    ca_key, ca_pem = os.path.join(folder, 'ca.key'), os.path.join(folder, 'ca.pem')
    key, csr, pem = (os.path.join(folder, n) for n in ('srv.key', 'srv.csr', 'srv.pem'))
    ext = os.path.join(folder, 'san.ext')
    with open(ext, 'w') as f:
        f.write('subjectAltName=' + ','.join('DNS:' + h for h in HOSTS) + '\n')
    run = lambda *a: subprocess.run(['openssl', *a], check=True, capture_output=True)  # noqa: E731
    run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', ca_key, '-out', ca_pem, '-days', '2',
        '-subj', '/CN=lanxi test CA')
    run('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', csr, '-subj', '/CN=www.baidu.com')
    run('x509', '-req', '-in', csr, '-CA', ca_pem, '-CAkey', ca_key, '-CAcreateserial', '-out', pem,
        '-days', '2', '-extfile', ext)
    return ca_pem, pem, key


class SuggestStub:
    """words: host -> function(keyword) -> list of words; hosts without one answer 404."""

    def __init__(self, folder):
        self.ca_file, cert, key = make_certificates(folder)
        self.words = {}
        self.lock = threading.Condition()
        self.requests = []
        self.gate = None      # set while requests are held (see hold)
        self.passes = 0
        self.held = 0
        stub = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = 'HTTP/1.1'

            def log_message(self, *args):
                pass

            def do_GET(self):
                host = (self.headers.get('Host') or '').split(':')[0]
                url = urllib.parse.urlsplit(self.path)
                query = urllib.parse.parse_qs(url.query)
                with stub.lock:
                    stub.requests.append((host, self.path))
                    fn = stub.words.get(host)
                    gate = stub.gate
                    if gate is not None and stub.passes > 0:
                        stub.passes -= 1
                        gate = None
                    elif gate is not None:
                        stub.held += 1
                        stub.lock.notify_all()
                if gate is not None:
                    gate.wait()
                fmt = FORMATS.get(host)
                if fn is None or fmt is None:
                    body, status = b'no route', 404
                else:
                    keyword = (query.get(fmt[0]) or [''])[0]
                    body, status = fmt[1](list(fn(keyword))).encode('utf-8'), 200
                self.send_response(status)
                self.send_header('Content-Type', 'application/json; charset=utf-8')
                self.send_header('Content-Length', str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.httpd.daemon_threads = True
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    @property
    def port(self):
        return self.httpd.server_address[1]

    @property
    def connect_to(self):
        return '::127.0.0.1:%d' % self.port

    def set_words(self, host, fn):
        with self.lock:
            self.words[host] = fn

    def hold(self, after=0):
        """Answers the next `after` requests; every later one gets no byte
        until release(), so a run stays where it is while a test looks."""
        with self.lock:
            self.gate = threading.Event()
            self.passes = after
            self.held = 0

    def wait_held(self, count=1, timeout=WAIT_LIMIT):
        """Waits until `count` requests are being held."""
        with self.lock:
            if not self.lock.wait_for(lambda: self.held >= count, timeout):
                raise AssertionError('%d request(s) held, %d expected' % (self.held, count))

    def release(self):
        with self.lock:
            gate, self.gate = self.gate, None
        if gate is not None:
            gate.set()

    def clear(self):
        self.release()
        with self.lock:
            self.words = {}
            self.requests = []

    def close(self):
        self.release()
        self.httpd.shutdown()
        self.httpd.server_close()
