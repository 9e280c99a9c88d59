"""The door on its real lines: a caller on a listening telnet or TCP socket, with and
without UTF-8, and the door's side of a call that has no caller yet."""

import os
import signal
import socket
import subprocess
import time
import unittest

import zvtest
from zvtest import Bbs

TIMEOUT = 30 * (4 if os.environ.get("ZV_SANITIZE") else 1)
IAC, WILL, DO, SB, SE = 255, 251, 253, 250, 240
OFFERS = bytes([IAC, WILL, 1, IAC, WILL, 3, IAC, WILL, 0, IAC, DO, 0])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def strip_telnet(data):
    """The door's data without its telnet commands (it sends only 3-byte options)."""
    out, i = bytearray(), 0
    while i < len(data):
        if data[i] == IAC and i + 1 < len(data) and data[i + 1] == IAC:
            out.append(IAC)
            i += 2
        elif data[i] == IAC:
            i += 3
        else:
            out.append(data[i])
            i += 1
    return bytes(out)


class Door:
    """quorbell with COM1 on a listening line, and a caller connected to it."""

    def __init__(self, bbs, line, port):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZVPC_")}
        env.update({"SYSTEM": str(bbs.bbs_dir), "ZVPC_SCREEN": "none", "ZVPC_COM1": line})
        self.process = subprocess.Popen([zvtest.program("quorbell"), str(bbs.node), "1"],
                                        env=env, cwd=bbs.work_dir, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.port = port
        self.sock = None
        self.received = b""

    def connect(self):
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)
                return
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise
                time.sleep(0.02)

    def expect(self, needle):
        """Reads until needle shows (telnet stripped); fails if the line ends first."""
        while needle not in strip_telnet(self.received):
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError(f"no {needle!r} before the end: {self.received[-200:]!r}")
            self.received += chunk

    def read_to_end(self):
        """True when the door closes the connection (after what it still sends)."""
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return True
            self.received += chunk

    def finish(self):
        try:
            return self.process.wait(TIMEOUT)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            if self.sock:
                self.sock.close()
            self.process.stderr.close()


class ListeningLineTest(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(node=4)
        self.addCleanup(self.bbs.close)
        self.bbs.write(drop={"LocalMode": 0, "BaudRate": 38400})
        self.wall = self.bbs.work_dir / "tavel.src"
        self.wall.write_bytes(b"Old Writer\r\nold message\r\n")

    def call(self, line):
        port = free_port()
        door = Door(self.bbs, line % port, port)
        self.addCleanup(door.finish)
        door.connect()
        return door

    def test_a_telnet_caller_changes_the_wall_and_is_hung_up_at_the_end(self):
        door = self.call("telnet-listen:127.0.0.1:%d")
        door.expect(b"old message")
        self.assertTrue(door.received.startswith(OFFERS), door.received[:20])
        door.sock.sendall(bytes([IAC, DO, 1, IAC, DO, 3, IAC, WILL, 24]))  # TTYPE: refused
        door.expect(b"change the quorbell")
        door.sock.sendall(b"y")
        door.expect(b"Add some")
        door.sock.sendall(b"new words\r\n")  # the telnet end of line reaches the door as CR
        self.assertTrue(door.read_to_end())
        self.assertEqual(door.finish(), 0)
        self.assertEqual(self.wall.read_bytes(), b"Ada Caller\r\nnew words\r\n")
        self.assertIn(bytes([IAC, 254, 24]), door.received)  # DONT TTYPE

    def test_a_utf8_caller_sees_the_art_as_unicode_and_types_cp437(self):
        door = self.call("tcp-listen:localhost:%d,utf8")
        door.expect(b"old message")
        self.assertIn("┌───┐".encode(), door.received)
        self.assertNotIn(b"\xda\xc4", door.received)  # no code page 437 bytes on the wire
        door.expect(b"change the quorbell")
        door.sock.sendall(b"y")
        door.expect(b"Add some")
        door.sock.sendall("Grüße ½\r".encode())
        self.assertTrue(door.read_to_end())
        self.assertEqual(door.finish(), 0)
        self.assertEqual(self.wall.read_bytes(), b"Ada Caller\r\nGr\x81\xe1e \xab\r\n")

    def test_a_signal_while_the_door_waits_for_its_caller_ends_the_wait(self):
        port = free_port()
        door = Door(self.bbs, f"tcp-listen:127.0.0.1:{port}", port)
        self.addCleanup(door.finish)
        deadline = time.monotonic() + TIMEOUT
        while not _listens(port) and time.monotonic() < deadline:
            time.sleep(0.02)
        door.process.send_signal(signal.SIGTERM)
        self.assertEqual(door.finish(), 0)
        self.assertEqual(self.wall.read_bytes(), b"Old Writer\r\nold message\r\n")


def _listens(port):
    """Whether something listens on 127.0.0.1:port (a connection attempt would take
    the door's only call, so /proc is read instead)."""
    with open("/proc/net/tcp") as table:
        rows = table.read().split("\n")[1:]
    for row in rows:
        cols = row.split()
        if len(cols) > 3 and cols[3] == "0A" and int(cols[1].rsplit(":", 1)[1], 16) == port:
            return True
    return False


if __name__ == "__main__":
    unittest.main()
