"""Clients of zvsysop's web view: zvsysop --web itself, a WebSocket viewer written from
RFC 6455 (stdlib only), and a real headless Chromium driven over WebDriver."""

import base64
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import urllib.request
from pathlib import Path

import zvtest
from console_client import ConsoleState, Follower

OP_TEXT, OP_BINARY, OP_CLOSE = 1, 2, 8


class WebSysop:
    """zvsysop --web on a free loopback port; `url` is the page's link with its token."""

    def __init__(self, console_dir, address="127.0.0.1:0"):
        self.process = subprocess.Popen(
            [zvtest.program("zvsysop"), "--dir", str(console_dir), "--web", address],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        line = self.process.stdout.readline().decode()
        match = re.search(r"open (http://([\d.]+):(\d+)/\?token=([0-9a-f]+))", line)
        if not match:
            self.close()
            raise AssertionError(f"zvsysop --web did not start: {line!r}")
        self.url, self.host = match.group(1), match.group(2)
        self.port, self.token = int(match.group(3)), match.group(4)

    def get(self, path):
        """(status, body) of a GET."""
        try:
            with urllib.request.urlopen(f"http://{self.host}:{self.port}{path}",
                                        timeout=zvtest.DEFAULT_TIMEOUT) as r:
                return r.status, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(zvtest.DEFAULT_TIMEOUT)
        self.process.stdout.close()
        self.process.stderr.close()


class WebViewer(Follower):
    """A WebSocket viewer of /ws: keeps every node's screen as the frames describe it."""

    def __init__(self, host, port, token, read=True):
        self.sock = socket.create_connection((host, port), timeout=zvtest.DEFAULT_TIMEOUT)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /ws?token={token} HTTP/1.1\r\nHost: {host}:{port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                break
            head += chunk
        self.status = int(head.split(b" ", 2)[1]) if head else 0
        self.nodes = {}
        self.events = []
        self.sock.settimeout(None)
        self._start(self.sock, read and self.status == 101)

    def _read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def read_frame(self):
        first, second = self._read_exact(2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._read_exact(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._read_exact(8))[0]
        return first & 0x0F, self._read_exact(length)

    def _follow(self):
        try:
            while True:
                opcode, payload = self.read_frame()
                if opcode == OP_CLOSE:
                    break
                with self.lock:
                    if opcode == OP_TEXT:
                        self.events.append(json.loads(payload))
                    elif opcode == OP_BINARY:
                        node = self.nodes.setdefault(payload[0], ConsoleState())
                        node.take(payload[1:2], payload[4:])
                    self.lock.notify_all()
        except (EOFError, OSError):
            pass
        with self.lock:
            self.closed = True
            self.lock.notify_all()

    def send_keys(self, node, keys):
        payload = bytes([node]) + keys
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(bytes([0x80 | OP_BINARY, 0x80 | len(payload)]) + mask + masked)

    def wait_for_text(self, node, text, timeout=zvtest.DEFAULT_TIMEOUT):
        return self.wait(lambda v: node in v.nodes and v.nodes[node].cells and
                         text in v.nodes[node].screen_text(), timeout)



def browser_programs():
    """(chromium, chromedriver) from the settings or PATH, or None."""
    chromium = os.environ.get("ZV_CHROMIUM") or shutil.which("chromium")
    driver = os.environ.get("ZV_CHROMEDRIVER") or shutil.which("chromedriver")
    return (chromium, driver) if chromium and driver else None


class Browser:
    """Headless Chromium driven over WebDriver (chromedriver), with a fresh profile."""

    KEYS = {"F1": "\ue031", "Enter": "\ue007", "Escape": "\ue00c"}

    def __init__(self):
        chromium, driver = browser_programs()
        self.profile = tempfile.mkdtemp(prefix="zvchromium_")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        self.base = f"http://127.0.0.1:{port}"
        self.driver = subprocess.Popen([driver, f"--port={port}"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        zvtest.wait_for(self._ready, zvtest.DEFAULT_TIMEOUT)
        args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", f"--user-data-dir={self.profile}", "--window-size=1800,1000"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium will not start as root without it
        caps = {"capabilities": {"alwaysMatch": {"browserName": "chrome", "goog:chromeOptions":
                                                 {"binary": chromium, "args": args}}}}
        self.session = self._call("POST", "/session", caps)["sessionId"]

    def _ready(self):
        try:
            return self._call("GET", "/status")["ready"]
        except OSError:
            return False

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=zvtest.DEFAULT_TIMEOUT * 2) as r:
            return json.loads(r.read())["value"]

    def _session(self, method, path, body=None):
        return self._call(method, f"/session/{self.session}{path}", body)

    def open(self, url):
        self._session("POST", "/url", {"url": url})

    def run(self, script, *args):
        return self._session("POST", "/execute/sync", {"script": script, "args": list(args)})

    def element(self, css):
        found = self._session("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def click(self, css):
        self._session("POST", f"/element/{self.element(css)}/click", {})

    def type(self, css, text):
        self._session("POST", f"/element/{self.element(css)}/value", {"text": text})

    def wait_for(self, script, *args, timeout=zvtest.DEFAULT_TIMEOUT):
        """Runs the script until it returns a true value (returned) or the time is out."""
        return zvtest.wait_for(lambda: self.run(script, *args), timeout)

    def close(self):
        try:
            self._call("DELETE", f"/session/{self.session}")
        except OSError:
            pass
        self.driver.terminate()
        self.driver.wait(zvtest.DEFAULT_TIMEOUT)
        shutil.rmtree(self.profile, ignore_errors=True)
