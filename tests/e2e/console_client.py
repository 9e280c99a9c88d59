"""A watcher of a door's served console (ZVPC_CONSOLE), written from the wire form in
docs/console.md: it keeps the screen as the messages describe it, the call's details,
the bells and the end, and can type keys."""

import socket
import struct
import threading

import zvtest

HELLO, INFO, SCREEN, CHANGES, BELL, ENDED, KEYS = b"V", b"I", b"S", b"C", b"B", b"E", b"K"
MAGIC, VERSION = b"ZVCONSOLE", 1


def message(kind, payload=b""):
    return kind + struct.pack("<H", len(payload)) + payload


def cp437_table():
    # The door's own table, as its screen dump writes it, is not reachable from here;
    # Python's cp437 codec differs only in the control range, which the tests avoid.
    return [bytes([b]).decode("cp437") for b in range(256)]


CP437 = cp437_table()


class ConsoleState:
    """What a stream of console messages has said: the screen, the call's details, the
    bells and the end. Shared by the socket watcher and the web viewer."""

    def __init__(self):
        self.kinds = []
        self.info = {}
        self.columns = self.rows = 0
        self.cursor = (1, 1)
        self.cells = bytearray()
        self.bells = 0
        self.ended = None

    def take(self, kind, payload):
        self.kinds.append(kind)
        if kind == HELLO:
            assert payload == MAGIC + bytes([VERSION]), payload
        elif kind == INFO:
            self.info = dict(line.split("=", 1) for line in
                             payload.decode("utf-8").split("\n") if "=" in line)
        elif kind in (SCREEN, CHANGES):
            self._screen(kind, payload)
        elif kind == BELL:
            self.bells += 1
        elif kind == ENDED:
            self.ended = payload.decode("utf-8")

    def _screen(self, kind, payload):
        self.columns, self.rows, col, row, _flags = payload[:5]
        self.cursor = (col, row)
        body = payload[5:]
        if kind == SCREEN:
            self.cells = bytearray(body)
            return
        while body:
            first, count = struct.unpack_from("<HH", body)
            self.cells[first * 2:(first + count) * 2] = body[4:4 + count * 2]
            body = body[4 + count * 2:]

    def text(self, row):
        """Row (1-based) as text."""
        start = (row - 1) * self.columns * 2
        return "".join(CP437[b] for b in self.cells[start:start + self.columns * 2:2])

    def attr(self, row, column):
        return self.cells[((row - 1) * self.columns + column - 1) * 2 + 1]

    def screen_text(self):
        return "\n".join(self.text(r) for r in range(1, self.rows + 1))


class Follower:
    """A socket read by `_follow` on a thread of its own; `wait` waits for what it has
    taken, under its lock."""

    def _start(self, sock, read):
        self.sock = sock
        self.lock = threading.Condition()
        self.closed = False
        self.thread = None
        if read:
            self.thread = threading.Thread(target=self._follow, daemon=True)
            self.thread.start()

    def wait(self, predicate, timeout=zvtest.DEFAULT_TIMEOUT):
        """Waits until predicate(self) holds (True) or the time runs out (False)."""
        with self.lock:
            return self.lock.wait_for(lambda: predicate(self), timeout)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        if self.thread is not None:
            self.thread.join(zvtest.DEFAULT_TIMEOUT)


class Console(ConsoleState, Follower):
    """Connects to a console socket and follows it on a thread of its own."""

    def __init__(self, path, read=True):
        super().__init__()
        self.error = None
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(str(path))
        self._start(sock, read)

    def send_keys(self, keys):
        self.sock.sendall(message(KEYS, keys))

    def _follow(self):
        buffer = b""
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                buffer += data
                while len(buffer) >= 3:
                    length = struct.unpack_from("<H", buffer, 1)[0]
                    if len(buffer) < 3 + length:
                        break
                    self._take(buffer[:1], buffer[3:3 + length])
                    buffer = buffer[3 + length:]
        except OSError as e:
            self.error = e
        with self.lock:
            self.closed = True
            self.lock.notify_all()

    def _take(self, kind, payload):
        with self.lock:
            self.take(kind, payload)
            self.lock.notify_all()

    def wait_for_text(self, text, timeout=zvtest.DEFAULT_TIMEOUT):
        return self.wait(lambda c: c.cells and text in c.screen_text(), timeout)
