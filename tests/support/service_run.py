"""Running `lumiotoken serve` for real: a Redis server of our own (Debian's
redis-server, on a free loopback port, in a temporary directory, without
persistence), service instances on free ports, and a small HTTP client. Used
by tests/service and by the service load run (bench/service_load.py)."""
import http.client
import json
import os
import socket
import subprocess
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Redis:
    """redis-server on 127.0.0.1:port; stop() and start() again keep the port."""

    def __init__(self, workdir, exe="/usr/bin/redis-server"):
        self.exe, self.dir, self.port, self.proc = exe, workdir, free_port(), None
        os.makedirs(workdir, exist_ok=True)

    @property
    def url(self):
        return f"redis://127.0.0.1:{self.port}"

    def start(self):
        self.proc = subprocess.Popen(
            [self.exe, "--port", str(self.port), "--bind", "127.0.0.1", "--dir", self.dir, "--save", "",
             "--appendonly", "no", "--daemonize", "no", "--protected-mode", "yes", "--logfile",
             os.path.join(self.dir, "redis.log")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                    s.sendall(b"PING\r\n")
                    if s.recv(64).startswith(b"+PONG"):
                        return self
            except OSError:
                time.sleep(0.02)
        raise RuntimeError(f"redis-server did not start on port {self.port}")

    def stop(self):
        if self.proc is not None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
            self.proc = None


class Instance:
    """One `lumiotoken serve` process on a free port."""

    def __init__(self, tool, args, env=None):
        self.proc = subprocess.Popen([tool, "serve", "--port", "0", *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("listening on http://"):
            self.proc.kill()
            raise RuntimeError(f"serve did not start: {line!r} {self.proc.stderr.read().decode()!r}")
        self.port = int(line.split()[2].rsplit(":", 1)[1])
        self.conn = None

    def request(self, method, path, body=None, headers=None):
        """(status, body bytes); one kept connection, made again when it broke."""
        for attempt in range(2):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
            try:
                self.conn.request(method, path, body=body, headers=headers or {})
                r = self.conn.getresponse()
                data = r.read()
                if r.getheader("Connection", "").lower() == "close":
                    self.conn.close()
                    self.conn = None
                return r.status, data
            except (ConnectionError, http.client.HTTPException):
                self.conn.close()
                self.conn = None
                if attempt == 1:
                    raise

    def challenge(self):
        status, body = self.request("POST", "/challenge", body=b"")
        return status, json.loads(body)

    def verify(self, token):
        import base64
        body = json.dumps({"token": base64.b64encode(token).decode()}).encode()
        status, data = self.request("POST", "/verify", body=body, headers={"Content-Type": "application/json"})
        return status, json.loads(data)

    def stop(self):
        """SIGTERM; the exit status."""
        if self.conn is not None:
            self.conn.close()
        self.proc.terminate()
        try:
            return self.proc.wait(timeout=20)
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()
