"""Shared helpers of the end-to-end tests: the built programs, sample BBS directories
made with zvrec, running the door headless, and reading its screen dump.

The programs are taken from $ZV_BIN (set by ctest), else from build/bin of the tree.
"""

import functools
import itertools
import os
import random
import shutil
import struct
import subprocess
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BIN = Path(os.environ.get("ZV_BIN") or REPO / "build" / "bin")

DOOR_RECORD_SIZE = 1453
NODE_CONFIG_SIZE = 10000
SCREEN_COLS = 80
SQUARE = "\u25a0"  # the code page 437 byte 0xFE as the screen dump shows it
BANNER = "Zorvan DoorKit (Uart) v1.0 BETA"
DASHES = "-" * 75
DEFAULT_TIMEOUT = 30


def program(name):
    """Path of a built program (or of a door given by its full path); the test fails
    clearly when it was not built."""
    path = BIN / name
    if not path.exists():
        raise FileNotFoundError(f"{path} is not built (set ZV_BIN to the build's bin)")
    return str(path)


def zvrec(*args, check=True):
    """Runs zvrec; returns the completed process (text output)."""
    # Byte values (names in code page 437) go to zvrec as they are.
    args = [a if isinstance(a, bytes) else str(a) for a in args]
    result = subprocess.run([program("zvrec"), *args], capture_output=True,
                            timeout=DEFAULT_TIMEOUT)
    if check and result.returncode != 0:
        raise AssertionError(f"zvrec {args} failed: {result.stderr.decode(errors='replace')}")
    return result


def assignments(fields):
    """zvrec's name=value arguments for a dict of fields (str or bytes values)."""
    out = []
    for name, value in fields.items():
        if isinstance(value, bytes):
            out.append(name.encode() + b"=" + value)
        else:
            out.append(f"{name}={value}")
    return out


def show(path):
    """The fields of a record file as a dict of name to text, read with zvrec show
    (control bytes in strings come as \\xNN, a backslash as two)."""
    listing = zvrec("show", path).stdout.decode("cp437")
    return dict(line.split("=", 1) for line in listing.split("\n") if line)


@functools.lru_cache(maxsize=None)
def record_fields(record):
    """The field table of "config" or "drop" as zvrec lists it: name -> (offset, size)."""
    table = {}
    for line in zvrec("fields", record).stdout.decode().splitlines():
        name, offset, size, _type = line.split()
        table[name] = (int(offset), int(size))
    return table


def drop_offset(name):
    """Where a field of the drop file starts."""
    return record_fields("drop")[name][0]


def time_left(drop):
    """TimeLeftSecs of a drop file's bytes."""
    return struct.unpack_from("<i", drop, drop_offset("TimeLeftSecs"))[0]


def assert_drop_back(test, before, after, carrier_lost=None):
    """The drop file came back whole: every byte as the BBS wrote it but TimeLeftSecs,
    and CarrierLost, when given, set to it. Returns the time left."""
    at, size = record_fields("drop")["TimeLeftSecs"]
    expected = bytearray(before)
    if carrier_lost is not None:
        expected[drop_offset("CarrierLost")] = carrier_lost
    expected[at:at + size] = after[at:at + size]
    test.assertEqual(after, bytes(expected))
    return time_left(after)


def random_record(path, size, seed, fields=None):
    """Writes a record file of random bytes, then sets the given fields with zvrec set
    (a string's room after its value keeps its random bytes)."""
    rng = random.Random(seed)
    Path(path).write_bytes(bytes(rng.randrange(256) for _ in range(size)))
    if fields:
        zvrec("set", path, *assignments(fields))


class Bbs:
    """A temporary BBS directory for one node: SYSTEM's directory with CONFIG.<node>,
    and a door directory with ZVDOOR.<node> and the capture file. Use as a context
    manager, or call close()."""

    def __init__(self, node=1):
        self.root = Path(tempfile.mkdtemp(prefix="zve2e_"))
        self.node = node
        self.bbs_dir = self.root / "bbs"
        self.door_dir = self.root / "doors"
        self.work_dir = self.root / "work"
        for d in (self.bbs_dir, self.door_dir, self.work_dir):
            d.mkdir()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    @property
    def config_path(self):
        return self.bbs_dir / f"CONFIG.{self.node}"

    @property
    def drop_path(self):
        return self.door_dir / f"ZVDOOR.{self.node}"

    @property
    def capture_path(self):
        return self.door_dir / f"ZVCAP{self.node}.CAP"

    def config_fields(self, **fields):
        base = {"DoorFileDir": str(self.door_dir), "CaptureDir": str(self.door_dir),
                "ComPort": 1}
        base.update(fields)
        return base

    def drop_fields(self, **fields):
        base = {"UserName": "Ada Caller", "GraphicsMode": "ANS", "LocalMode": 1,
                "TimeLeftSecs": 600, "StatusBarOn": 0}
        base.update(fields)
        return base

    def write_config(self, **fields):
        zvrec("config", self.config_path, *assignments(self.config_fields(**fields)))

    def write_drop(self, **fields):
        zvrec("drop", self.drop_path, *assignments(self.drop_fields(**fields)))

    def write(self, config=None, drop=None):
        """Writes both records: the defaults above, changed by the given dicts."""
        self.write_config(**(config or {}))
        self.write_drop(**(drop or {}))


@dataclass
class Screen:
    rows: list = field(default_factory=list)   # each row's 80 characters
    attrs: list = field(default_factory=list)  # each row's 80 attribute bytes

    def text(self, row):
        """Row (0-based) without its trailing blanks."""
        return self.rows[row].rstrip(" ")

    def lines(self):
        return [r.rstrip(" ") for r in self.rows]


def read_dump(path):
    """Reads a screen dump: 80-character rows, an empty line, rows of hex attributes."""
    text = Path(path).read_text(encoding="utf-8")
    lines = text.split("\n")
    blank = lines.index("")
    rows = lines[:blank]
    attrs = [bytes.fromhex(line) for line in lines[blank + 1:blank + 1 + len(rows)]]
    return Screen(rows, attrs)


@dataclass
class DoorRun:
    returncode: int
    screen: Screen
    stdout: bytes
    stderr: bytes


def run_door(args, bbs=None, system=None, env=None, keys=None, timeout=DEFAULT_TIMEOUT,
             cwd=None, pass_fds=(), door="quorbell"):
    """Runs build/bin/quorbell (or another door by its path) headless with a screen
    dump and returns what it left.

    system: SYSTEM's value (default: the Bbs's directory; None with no Bbs unsets it;
    pass "" for an empty value). keys: bytes for the local keyboard (ZVPC_KEYS file).
    pass_fds: descriptors the door inherits (for a ZVPC_COMn=fd:N line).
    """
    scratch = Path(tempfile.mkdtemp(prefix="zvrun_"))
    try:
        dump = scratch / "screen.txt"
        run_env = {k: v for k, v in os.environ.items() if not k.startswith("ZVPC_")}
        run_env.pop("SYSTEM", None)
        if system is None and bbs is not None:
            system = str(bbs.bbs_dir)
        if system is not None:
            run_env["SYSTEM"] = system
        run_env.update({"ZVPC_SCREEN": "none", "ZVPC_SCREEN_DUMP": str(dump)})
        if keys is not None:
            key_file = scratch / "keys"
            key_file.write_bytes(keys)
            run_env["ZVPC_KEYS"] = str(key_file)
        run_env.update(env or {})
        work = cwd or (bbs.work_dir if bbs is not None else scratch)
        result = subprocess.run([program(door), *args], env=run_env, cwd=work,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                                pass_fds=pass_fds)
        screen = read_dump(dump) if dump.exists() else Screen()
        return DoorRun(result.returncode, screen, result.stdout, result.stderr)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def wait_for(predicate, timeout=DEFAULT_TIMEOUT, interval=0.05):
    """Polls predicate until it returns a true value (returned) or timeout passes
    (returns the last false value)."""
    import time
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


class KeyPipe:
    """A named pipe for ZVPC_KEYS: the test writes local keys when it wants them seen.
    F1 is KeyPipe.ext(59); Alt-X is KeyPipe.ext(45)."""

    def __init__(self, directory):
        self.path = Path(directory) / "keys.fifo"
        os.mkfifo(self.path)

    @staticmethod
    def ext(scan):
        return bytes([0, scan])

    def send(self, data, timeout=DEFAULT_TIMEOUT):
        """Writes the bytes once the program has the pipe open (fails after timeout)."""
        import errno
        import time
        deadline = time.monotonic() + timeout
        while True:
            try:
                fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError as e:
                if e.errno != errno.ENXIO or time.monotonic() >= deadline:
                    raise
                time.sleep(0.02)
        try:
            os.write(fd, data)
        finally:
            os.close(fd)


class Tmux:
    """A private tmux server (its own socket, no user configuration) running one
    program in a window of the given size, for tests of the terminal screen. After the
    program ends the window shows the terminal's settings (stty -a), so a test can see
    that the terminal was given back, and then "[zvexit N]". The exit line comes last:
    once a test has seen it, everything before it is on the screen too, however late
    stty ran. Use as a context manager."""

    # Numbers each window's server within this process. A killed server takes a moment
    # to go after kill-server returns, and a new session started on its socket in that
    # moment is refused ("server exited unexpectedly"): so no two windows share a
    # socket, as two with the same id() (the one freed and the next made) would.
    _servers = itertools.count()

    def __init__(self, command, env=None, width=80, height=25):
        self.socket = f"zvtest-{os.getpid()}-{next(Tmux._servers)}"
        env_args = []
        for name, value in (env or {}).items():
            env_args += ["-e", f"{name}={value}"]
        wrapped = (f'{command}; zvstatus=$?; stty -a; echo "[zvexit $zvstatus]"; '
                   'exec sleep 600')
        self._tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y",
                   str(height), *env_args, "sh", "-c", wrapped)

    @staticmethod
    def available():
        return shutil.which("tmux") is not None

    def _tmux(self, *args, check=True):
        result = subprocess.run(["tmux", "-L", self.socket, *args], capture_output=True,
                                text=True, timeout=DEFAULT_TIMEOUT)
        if check and result.returncode != 0:
            raise AssertionError(f"tmux {args[0] if args else ''} on {self.socket} failed "
                                 f"({result.returncode}): {result.stderr.strip()!r}")
        return result

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._tmux("kill-server", check=False)

    def send(self, *keys):
        """tmux key names, as tmux send-keys takes them (F1, S-F1, M-x, Escape ...)."""
        self._tmux("send-keys", *keys)

    def resize(self, width, height):
        self._tmux("resize-window", "-x", str(width), "-y", str(height))

    def screen(self, history=False):
        """The visible text of the window, one string per row; with history, the rows
        that have scrolled off above it first."""
        start = ["-S", "-1000"] if history else []
        return self._tmux("capture-pane", "-p", *start).stdout.split("\n")

    def wait_for_text(self, text, timeout=DEFAULT_TIMEOUT):
        """True once text shows anywhere in the window."""
        return bool(wait_for(lambda: any(text in row for row in self.screen()), timeout))

    def exit_status(self):
        """The program's exit status once it has ended, else None."""
        import re
        for row in self.screen(history=True):
            match = re.search(r"\[zvexit (\d+)\]", row)
            if match:
                return int(match.group(1))
        return None

    def wait_for_exit(self, timeout=DEFAULT_TIMEOUT):
        wait_for(lambda: self.exit_status() is not None, timeout)
        return self.exit_status()

    def program_pid(self):
        """Process id of the program (the child of the window's shell), or None."""
        shell = self._tmux("display-message", "-p", "#{pane_pid}").stdout.strip()
        try:
            children = Path(f"/proc/{shell}/task/{shell}/children").read_text().split()
        except OSError:
            return None
        return int(children[0]) if children else None


# ---- Remote calls: the door on a real line, and the caller at its far end ----------

SANITIZED = bool(os.environ.get("ZV_SANITIZE"))
# How much longer things may take in a sanitizer build.
SLOWDOWN = 4 if SANITIZED else 1
CRLF = b"\r\n"


class DoorProcess:
    """build/bin/quorbell started in the background for a call on a real line, with a
    screen dump; finish() waits for it and returns a DoorRun like run_door's.

    line: the ZVPC_COM1 setting. keys: a path for ZVPC_KEYS (a file or a KeyPipe's).
    stdin/stdout: the door's standard input and output (pipes for a stdio line, which
    the caller then reads; by default the output is kept for the DoorRun)."""

    def __init__(self, args, bbs, line, env=None, keys=None, pass_fds=(),
                 stdin=subprocess.DEVNULL, stdout=None, door="quorbell"):
        self.scratch = Path(tempfile.mkdtemp(prefix="zvdoor_"))
        self.dump = self.scratch / "screen.txt"
        run_env = {k: v for k, v in os.environ.items() if not k.startswith("ZVPC_")}
        run_env.update({"SYSTEM": str(bbs.bbs_dir), "ZVPC_SCREEN": "none",
                        "ZVPC_SCREEN_DUMP": str(self.dump), "ZVPC_COM1": line})
        if keys is not None:
            run_env["ZVPC_KEYS"] = str(keys)
        run_env.update(env or {})
        self.stdout_path = self.scratch / "stdout"
        self.stderr_path = self.scratch / "stderr"
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([program(door), *args], env=run_env,
                                            cwd=bbs.work_dir, stdin=stdin,
                                            stdout=out if stdout is None else stdout,
                                            stderr=err, pass_fds=pass_fds)
        self.ended_at = None

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout):
        """The exit code, or None when the door is still running after timeout."""
        import time
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        if self.ended_at is None:
            self.ended_at = time.monotonic()
        return code

    def finish(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the end (killing the door after timeout, which fails the caller's
        test through the returned code) and returns the DoorRun; removes the scratch."""
        if self.wait(timeout) is None:
            self.process.kill()
            self.process.wait()
        for pipe in (self.process.stdin, self.process.stdout):
            try:
                if pipe is not None:
                    pipe.close()
            except OSError:
                pass
        try:
            screen = read_dump(self.dump) if self.dump.exists() else Screen()
            return DoorRun(self.process.returncode, screen, self.stdout_path.read_bytes(),
                           self.stderr_path.read_bytes())
        finally:
            shutil.rmtree(self.scratch, ignore_errors=True)

    def kill(self):
        if self.running():
            self.process.kill()
        self.process.wait()


def listening_port(pid, timeout=DEFAULT_TIMEOUT):
    """The TCP port a process listens on, once it does (None after timeout, or once the
    process has ended): found through its socket descriptors in /proc, so a line set
    to port 0 can be reached."""

    gone = -1

    def find():
        inodes = set()
        try:
            if Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z":
                return gone
            for fd in os.listdir(f"/proc/{pid}/fd"):
                try:
                    target = os.readlink(f"/proc/{pid}/fd/{fd}")
                except OSError:
                    continue
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            return gone
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            try:
                rows = Path(table).read_text().split("\n")[1:]
            except OSError:
                continue
            for row in rows:
                cols = row.split()
                listening = len(cols) > 9 and cols[3] == "0A"
                if listening and cols[9] in inodes:
                    return int(cols[1].rsplit(":", 1)[1], 16)
        return None

    port = wait_for(find, timeout)
    return None if port == gone else port


TELNET_IAC, TELNET_SB, TELNET_SE = 255, 250, 240
TELNET_WILL, TELNET_WONT, TELNET_DO, TELNET_DONT = 251, 252, 253, 254
TELNET_BINARY, TELNET_ECHO, TELNET_SGA = 0, 1, 3


class TelnetFilter:
    """The caller's side of telnet, as a plain client does it: commands taken out of the
    stream (IAC IAC as one 255), the door's offers of echo, go-ahead suppression and
    binary accepted, its binary request agreed, everything else refused; each option
    answered once. Commands may be split anywhere across feeds."""

    ACCEPT_WILL = {TELNET_BINARY, TELNET_ECHO, TELNET_SGA}
    ACCEPT_DO = {TELNET_BINARY, TELNET_SGA}

    def __init__(self):
        self.state = "data"
        self.command = 0
        self.answered = set()

    def feed(self, data):
        """Returns (the caller's data, the answers to send)."""
        out, answers = bytearray(), bytearray()
        for b in data:
            if self.state == "data":
                if b == TELNET_IAC:
                    self.state = "iac"
                else:
                    out.append(b)
            elif self.state == "iac":
                if b == TELNET_IAC:
                    out.append(b)
                    self.state = "data"
                elif TELNET_WILL <= b <= TELNET_DONT:
                    self.command, self.state = b, "option"
                elif b == TELNET_SB:
                    self.state = "sub"
                else:
                    self.state = "data"
            elif self.state == "option":
                answers += self._answer(self.command, b)
                self.state = "data"
            elif self.state == "sub":
                if b == TELNET_IAC:
                    self.state = "subiac"
            else:  # subiac
                self.state = "data" if b == TELNET_SE else "sub"
        return bytes(out), bytes(answers)

    def _answer(self, command, option):
        if (command, option) in self.answered or command in (TELNET_WONT, TELNET_DONT):
            return b""
        self.answered.add((command, option))
        if command == TELNET_WILL:
            verb = TELNET_DO if option in self.ACCEPT_WILL else TELNET_DONT
        else:
            verb = TELNET_WILL if option in self.ACCEPT_DO else TELNET_WONT
        return bytes([TELNET_IAC, verb, option])


class Caller:
    """The caller at the far end of the door's line. A thread collects everything the
    door sends (telnet taken out when `telnet`), so a test can wait for what it expects,
    type, and hang up. read(n) -> bytes (b"" at the end), write(bytes)."""

    def __init__(self, read, write, close, telnet=False, stop=None):
        import threading
        self._read, self._write, self._close, self._stop = read, write, close, stop
        self._telnet = TelnetFilter() if telnet else None
        self._lock = threading.Condition()
        self._received = bytearray()
        self.ended = False  # the door's end of the line closed (or the caller hung up)
        self.ended_at = None
        self._thread = threading.Thread(target=self._collect, daemon=True)
        self._thread.start()

    @classmethod
    def over_socket(cls, sock, telnet=False):
        import socket

        def stop():
            # Wakes the collecting thread from its recv; this is the hang-up.
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

        sock.settimeout(None)
        return cls(lambda: sock.recv(65536), sock.sendall, sock.close, telnet, stop)

    @classmethod
    def over_pty(cls, master):
        """For a tty line on a pseudo-terminal: the test holds the master side (which
        reads EIO while nobody has the other side open)."""
        import select
        import threading
        stopping = threading.Event()

        def read():
            # A descriptor closed under a blocked read stays open until the read ends,
            # so the thread looks for the hang-up between short waits.
            while not stopping.is_set():
                if select.select([master], [], [], 0.05)[0]:
                    return os.read(master, 65536)
            return b""

        return cls(read, lambda data: os.write(master, data), lambda: os.close(master),
                   stop=stopping.set)

    @classmethod
    def over_pipes(cls, to_door, from_door):
        """For a stdio line: the door's standard input and output."""
        def write(data):
            to_door.write(data)
            to_door.flush()
        return cls(lambda: os.read(from_door.fileno(), 65536), write, to_door.close)

    def _collect(self):
        import time
        while True:
            try:
                raw = self._read()
            except OSError:
                raw = b""
            data = raw
            if raw and self._telnet is not None:
                data, answers = self._telnet.feed(raw)
                if answers:
                    try:
                        self._write(answers)
                    except OSError:
                        pass
            with self._lock:
                if not raw:
                    self.ended, self.ended_at = True, time.monotonic()
                    self._lock.notify_all()
                    return
                self._received += data
                self._lock.notify_all()

    @property
    def received(self):
        with self._lock:
            return bytes(self._received)

    def expect(self, needle, timeout=DEFAULT_TIMEOUT, start=0):
        """Waits until needle shows in what came from offset start on; returns the
        offset after it. Fails with what came when it does not come."""
        def seen():
            return self._received.find(needle, start) >= 0 or self.ended
        with self._lock:
            self._lock.wait_for(seen, timeout * SLOWDOWN)
            at = self._received.find(needle, start)
            if at < 0:
                tail = bytes(self._received[-300:])
                raise AssertionError(f"the caller never received {needle!r}; last: {tail!r}")
            return at + len(needle)

    def expect_bytes(self, count, timeout=DEFAULT_TIMEOUT):
        """Waits until at least count bytes have come; returns what has come."""
        with self._lock:
            self._lock.wait_for(lambda: len(self._received) >= count or self.ended,
                                timeout * SLOWDOWN)
            if len(self._received) < count:
                raise AssertionError(f"the caller received only {len(self._received)} bytes")
            return bytes(self._received)

    def wait_for_end(self, timeout=DEFAULT_TIMEOUT):
        """True once the door's end of the line has closed."""
        with self._lock:
            return self._lock.wait_for(lambda: self.ended, timeout * SLOWDOWN)

    def send(self, data):
        self._write(data)

    def hang_up(self):
        self.close()

    def close(self):
        """Hangs up: lets go of the caller's end (again: a no-op). hung_up_at is when."""
        import time
        if self._close is None:
            return
        close, self._close = self._close, None
        if self._stop is not None:
            self.hung_up_at = time.monotonic()
            self._stop()
            self._thread.join(DEFAULT_TIMEOUT)
        try:
            if self._stop is None:
                self.hung_up_at = time.monotonic()
            close()
        except OSError:
            pass


def connect_telnet(port, timeout=DEFAULT_TIMEOUT):
    """A caller connected to a telnet-listen line on 127.0.0.1."""
    import socket
    import time
    deadline = time.monotonic() + timeout
    while True:
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
            return Caller.over_socket(sock, telnet=True)
        except OSError:
            if time.monotonic() >= deadline:
                raise
            time.sleep(0.02)


def start_telnet_call(args, bbs, env=None, keys=None, options="", door="quorbell"):
    """Starts the door (quorbell, or another by its path) with COM1 listening on a free
    loopback port and connects the caller to it. Returns (door, caller)."""
    door = DoorProcess(args, bbs, "telnet-listen:127.0.0.1:0" + options, env=env, keys=keys,
                       door=door)
    port = listening_port(door.pid, DEFAULT_TIMEOUT * SLOWDOWN)
    if port is None:
        run = door.finish(1)
        raise AssertionError(f"the door never listened: {run.returncode} {run.stderr!r}")
    return door, connect_telnet(port)


# ---- What the colour-code writer sends the caller ------------------------------------

BACKGROUND_SEQUENCES = {
    "0": b"\x1b[0m", "1": b"\x1b[0;34;44m", "2": b"\x1b[0;34;42m", "3": b"\x1b[0;34;46m",
    "4": b"\x1b[0;34;41m", "5": b"\x1b[0;34;45m", "6": b"\x1b[0;34;43m",
    "7": b"\x1b[0;34;47m"}
FOREGROUND_SEQUENCES = {
    "0": b"\x1b[30m", "1": b"\x1b[34m", "2": b"\x1b[32m", "3": b"\x1b[36m",
    "4": b"\x1b[31m", "5": b"\x1b[35m", "6": b"\x1b[33m", "7": b"\x1b[37m",
    "8": b"\x1b[1;30m", "9": b"\x1b[1;34m", "A": b"\x1b[1;32m", "B": b"\x1b[1;36m",
    "C": b"\x1b[1;31m", "D": b"\x1b[1;35m", "E": b"\x1b[1;33m", "F": b"\x1b[0;1m"}
# "@CLS@": erase the display, then home the cursor (which an xterm-class terminal
# does not do on the erase alone).
CLEAR_SCREEN = b"\x1b[2J\x1b[H"
MAX_TEXT = 255


def sent_to_caller(data):
    """What the remote sender puts on the line for bytes it is given: a backspace goes
    out as backspace, blank, backspace."""
    return data.replace(b"\x08", b"\x08 \x08")


class CallerStream:
    """A model of the bytes the kit sends the caller, written from the colour-code
    language's tables: the colour sequences with the background sent only when it
    changes (and again after every bright foreground), "@CLS@" as ESC [2J ESC [H in
    both modes, code words printed upper-cased. The remote background lives for the whole
    run, so one model follows one call."""

    def __init__(self, ansi=True):
        self.ansi = ansi
        self.remote_background = None
        self.bytes = bytearray()

    def coded(self, text):
        """WriteCoded of text (bytes)."""
        p, out = 0, bytearray()
        while p < len(text):
            b = text[p:p + 1]
            if b == b"@" and p + 1 < len(text) and text[p + 1:p + 2].upper() == b"X":
                self._colour(text[p + 2:p + 3].decode("latin-1"),
                             text[p + 3:p + 4].decode("latin-1"), out)
                p += 4
            elif b == b"@" and p + 1 < len(text):
                word, p = self._code_word(text, p)
                out += CLEAR_SCREEN if word == b"@CLS@" else word
            else:
                out += b
                p += 1
        self.bytes += sent_to_caller(bytes(out))
        return self

    def coded_line(self, text):
        """WriteCodedLn: the text and CR LF, within the 255 bytes of a string."""
        return self.coded((text + CRLF)[:MAX_TEXT])

    def ansi_text(self, text):
        """WriteAnsi: the bytes as they are."""
        self.bytes += sent_to_caller(text)
        return self

    def goto(self, row, column):
        return self.ansi_text(b"\x1b[%d;%dH" % (row, column))

    def _colour(self, background, foreground, out):
        if not self.ansi:
            return
        if background != self.remote_background and background in BACKGROUND_SEQUENCES:
            self.remote_background = background
            out += BACKGROUND_SEQUENCES[background]
        if foreground in FOREGROUND_SEQUENCES:
            out += FOREGROUND_SEQUENCES[foreground]
            if foreground in "89ABCDEF":
                self.remote_background = " "

    @staticmethod
    def _code_word(text, p):
        word = bytearray(b"@")
        last = len(text) - 1
        while True:
            p += 1
            c = text[p:p + 1].upper()
            word += c
            if c in (b"@", b" ") or p == last:
                p += 1
                break
        if b":A" in word or b":B" in word:
            word = word[:word.index(b":")] + b"@"
        return bytes(word), p


# The wall door's texts.
WALL_PROMPT = b"@X07Do you want to change the quorbell @X03[@X07Y@X03/@X07N@X03]@X07?@X03: @X07"
WALL_LABEL = b"@X07Add some@X03: @X07"
PROMPT_ROW, PROMPT_COLUMN, INPUT_COLUMN, PROMPT_BLANKS = 9, 2, 12, 59


@functools.lru_cache(maxsize=None)
def logo_rows(logo):
    """The eight coded rows of a logo, in code page 437, as the door sends them (zvlogos
    writes the door's own art, one row a line)."""
    result = subprocess.run([program("zvlogos"), str(logo)], capture_output=True, check=True,
                            timeout=DEFAULT_TIMEOUT)
    rows = result.stdout.split(b"\n")[:-1]
    if len(rows) != 8:
        raise AssertionError(f"zvlogos {logo} wrote {len(rows)} rows, not 8")
    return rows


def wall_screen(stream, logo, author, message):
    """The door's first screen: the logo, the wall in its frame and the question."""
    if logo is not None:
        for row in logo_rows(logo):
            stream.coded_line(row)
        stream.goto(6, 5).coded_line(b"@X07" + author)
        stream.goto(7, 5).coded_line(b"@X07" + message)
    return stream.goto(PROMPT_ROW, PROMPT_COLUMN).coded(WALL_PROMPT)


def wall_input(stream):
    """What a yes answer sends before the caller types: the question erased, the label."""
    stream.goto(PROMPT_ROW, PROMPT_COLUMN).coded_line(b" " * PROMPT_BLANKS)
    stream.goto(PROMPT_ROW, PROMPT_COLUMN).coded_line(WALL_LABEL)
    return stream.goto(PROMPT_ROW, INPUT_COLUMN)


def write_wall(bbs, author, message):
    (bbs.work_dir / "tavel.src").write_bytes(author + CRLF + message + CRLF)


def read_wall(bbs):
    return (bbs.work_dir / "tavel.src").read_bytes()


# ---- The caller's terminal: the caller's bytes shown by a real terminal emulator -----

# The PC palette numbers of the ANSI colours 0 to 7 (ANSI red is 1, PC red is 4).
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]
DEFAULT_FOREGROUND, DEFAULT_BACKGROUND = 7, 0


# What a telnet client prints before the host's first byte: the caller's cursor is
# no longer at the top when the door starts.
CLIENT_BANNER = b"Trying 127.0.0.1...\r\nConnected to 127.0.0.1.\r\nEscape character is '^]'.\r\n"


def caller_terminal(port, done_path):
    """A plain telnet client for a terminal: prints its banner, then shows what comes
    from the door (code page 437 turned into the terminal's UTF-8, controls and ANSI
    sequences as they are) and sends the keys typed. When the door lets go of the line
    it writes done_path and then keeps the screen as it is, without a byte more."""
    import select
    import socket
    import sys
    import time
    import tty
    os.write(sys.stdout.fileno(), CLIENT_BANNER)
    sock = None
    deadline = time.monotonic() + DEFAULT_TIMEOUT
    while sock is None:
        try:
            sock = socket.create_connection(("127.0.0.1", port))
        except OSError:
            if time.monotonic() >= deadline:
                raise
            time.sleep(0.02)
    keys = sys.stdin.fileno()
    if os.isatty(keys):
        tty.setraw(keys)  # keys go as typed, and output reaches the screen untouched
    telnet = TelnetFilter()
    while True:
        ready, _, _ = select.select([sock, keys], [], [])
        if sock in ready:
            raw = sock.recv(65536)
            if not raw:
                break
            data, answers = telnet.feed(raw)
            if answers:
                sock.sendall(answers)
            os.write(sys.stdout.fileno(), data.decode("cp437").encode("utf-8"))
        if keys in ready:
            typed = os.read(keys, 1024)
            if typed:
                sock.sendall(typed)
    Path(done_path).write_text("done")
    while True:
        time.sleep(3600)


class CallerTerminal(Tmux):
    """A tmux pane of 80 x 25 in which caller_terminal is connected to the door's
    telnet line on `port`."""

    def __init__(self, port, directory, width=SCREEN_COLS, height=25):
        import sys
        self.done = Path(directory) / f"caller-{port}.done"
        script = Path(__file__).resolve()
        super().__init__(f"{sys.executable} {script} caller-terminal {port} {self.done}",
                         width=width, height=height)

    def wait_for_hang_up(self, timeout=DEFAULT_TIMEOUT):
        return bool(wait_for(self.done.exists, timeout * SLOWDOWN))

    def cells(self):
        """The screen as rows of (character, PC attribute byte): the terminal's colours
        read back from capture-pane, bold taken as the bright half of the palette."""
        capture = self._tmux("capture-pane", "-p", "-e", "-N").stdout.split("\n")
        width = int(self._tmux("display-message", "-p", "#{pane_width}").stdout)
        height = int(self._tmux("display-message", "-p", "#{pane_height}").stdout)
        # Each row's colours carry on from where the row above left them.
        state = {"fg": DEFAULT_FOREGROUND, "bg": DEFAULT_BACKGROUND, "bold": False,
                 "blink": False}
        return [parse_capture_row(row, width, state)
                for row in (capture + [""] * height)[:height]]


def parse_capture_row(row, width, state):
    import re
    cells = []
    for piece in re.split(r"(\x1b\[[0-9;]*m)", row):
        if piece.startswith("\x1b["):
            apply_sgr(state, piece[2:-1])
            continue
        for ch in piece:
            fg = state["fg"] + (8 if state["bold"] and state["fg"] < 8 else 0)
            attr = fg | state["bg"] << 4 | (0x80 if state["blink"] else 0)
            cells.append((ch, attr))
    blank = (" ", DEFAULT_FOREGROUND)
    return (cells + [blank] * width)[:width]


def apply_sgr(state, params):
    codes = [int(p) if p else 0 for p in params.split(";")]
    i = 0
    while i < len(codes):
        c = codes[i]
        if c == 0:
            state.update(fg=DEFAULT_FOREGROUND, bg=DEFAULT_BACKGROUND, bold=False,
                         blink=False)
        elif c == 1:
            state["bold"] = True
        elif c == 22:
            state["bold"] = False
        elif c == 5:
            state["blink"] = True
        elif c == 25:
            state["blink"] = False
        elif 30 <= c <= 37:
            state["fg"] = ANSI_TO_PC[c - 30]
        elif c == 39:
            state["fg"] = DEFAULT_FOREGROUND
        elif 40 <= c <= 47:
            state["bg"] = ANSI_TO_PC[c - 40]
        elif c == 49:
            state["bg"] = DEFAULT_BACKGROUND
        elif 90 <= c <= 97:
            state["fg"] = ANSI_TO_PC[c - 90] + 8
        elif 100 <= c <= 107:
            state["bg"] = ANSI_TO_PC[c - 100]
        elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
            n = codes[i + 2]
            colour = ANSI_TO_PC[n % 8] + (8 if 8 <= n < 16 else 0)
            state["fg" if c == 38 else "bg"] = colour if c == 38 else colour & 7
            i += 2
        i += 1


if __name__ == "__main__":
    import sys
    if len(sys.argv) == 4 and sys.argv[1] == "caller-terminal":
        caller_terminal(int(sys.argv[2]), sys.argv[3])
    else:
        sys.exit("usage: zvtest.py caller-terminal PORT DONE_FILE")
