"""Starts the stand-alone test HTTPS server (the lanxi_stub program) from Python tests.

    from lanxi_stub import Stub
    with Stub(stub_program, [{"host": "www.baidu.com", "body": "{}"}]) as stub:
        env = dict(os.environ, **stub.env())   # LANXI_CONNECT_TO and LANXI_CA_FILE
        ...
        stub.requests()      # [{"host": ..., "target": ...}, ...]
        stub.connections()   # connections accepted so far
        stub.set_routes([...])

    Stub(program, routes, plain=True) also listens for plain HTTP (the same routes) and plain TCP;
    stub.connect_to then sends ports 80 and 21 there, and stub.plain_connections() counts them.

A route is a JSON object: host, path (without query), query {name: value} (decoded values the
request must carry; all three optional), status, body or body_hex, fill_query (each {{name}} of
the body becomes the request's query value, escaped for a JSON string), headers {name: value},
location (a redirect, 302 unless status says otherwise), encoding "gzip" | "br", delay_ms, hold
(a gate: nothing is sent until stub.release(gate)), fault "never_answer" | "reset_before_head" | "stall_in_head" | "stall_body" |
"reset_body" | "cut_body", fault_after (body bytes as sent before a stall or reset, or where a cut body ends). The first matching route answers;
`default` (a reply) answers the rest, else 404.
"""
import http.client
import json
import os
import signal
import ssl
import subprocess
import tempfile
import urllib.parse


class Stub:
    def __init__(self, program, routes=(), default=None, hosts=(), plain=False):
        self._dir = tempfile.TemporaryDirectory(prefix="lanxi-stub-")
        self._routes_file = os.path.join(self._dir.name, "routes.json")
        self._write(routes, default)
        args = [program, "--routes", self._routes_file]
        for h in hosts:
            args += ["--host", h]
        if plain:
            args += ["--plain-http", "--plain-tcp"]
        self._proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        line = self._proc.stdout.readline()
        if not line:
            raise RuntimeError("lanxi_stub did not start")
        self.info = json.loads(line)
        self.port = self.info["port"]
        self.ca_file = self.info["ca_file"]
        self.connect_to = self.info["connect_to"]

    def _write(self, routes, default):
        desc = {"routes": list(routes)}
        if default is not None:
            desc["default"] = default
        with open(self._routes_file, "w", encoding="utf-8") as f:
            json.dump(desc, f, ensure_ascii=False)

    def env(self):
        return {"LANXI_CONNECT_TO": self.connect_to, "LANXI_CA_FILE": self.ca_file}

    def set_routes(self, routes, default=None):
        """Replaces the routes; the stub answers with them once this returns."""
        self._write(routes, default)
        self._proc.send_signal(signal.SIGHUP)
        if json.loads(self._proc.stdout.readline()).get("reloaded") is not True:
            raise RuntimeError("lanxi_stub could not reload its routes")

    def _get(self, path):
        ctx = ssl.create_default_context(cafile=self.ca_file)
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=ctx, timeout=10)
        try:
            conn.request("GET", path, headers={"Host": "localhost"})
            return conn.getresponse().read().decode("utf-8")
        finally:
            conn.close()

    def requests(self):
        return json.loads(self._get("/__stub/requests"))

    def connections(self):
        """Connections accepted so far (the control requests themselves included)."""
        return int(self._get("/__stub/connections"))

    def release(self, gate):
        """Lets every reply held under `gate` go on, now and later."""
        self._get("/__stub/release?gate=" + urllib.parse.quote(gate))

    def plain_connections(self):
        """Connections accepted on the plain listeners: {"http": n, "tcp": n}."""
        return json.loads(self._get("/__stub/plain_connections"))

    def close(self):
        if self._proc.poll() is None:
            self._proc.terminate()
            self._proc.wait(10)
        self._dir.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
