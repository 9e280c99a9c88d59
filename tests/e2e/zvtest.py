"""Shared helpers of the end-to-end tests: the built programs, sample BBS directories
made with zvrec, running the door headless, and reading its screen dump.

The programs are taken from $ZV_BIN (set by ctest), else from build/bin of the tree.
"""

import os
import random
import shutil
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
    """Path of a built program; the test fails clearly when it was not built."""
    path = BIN / name
    if not path.exists():
        raise FileNotFoundError(f"{path} is not built (set ZV_BIN to the build's bin)")
    return str(path)


def zvrec(*args, check=True):
    """Runs zvrec; returns the completed process (text output)."""
    result = subprocess.run([program("zvrec"), *map(str, args)], capture_output=True,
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
             cwd=None, pass_fds=()):
    """Runs build/bin/quorbell headless with a screen dump and returns what it left.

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
        result = subprocess.run([program("quorbell"), *args], env=run_env, cwd=work,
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
    program ends the window shows "[zvexit N]" and the terminal's settings (stty -a),
    so a test can see that the terminal was given back. Use as a context manager."""

    def __init__(self, command, env=None, width=80, height=25):
        self.socket = f"zvtest-{os.getpid()}-{id(self)}"
        env_args = []
        for name, value in (env or {}).items():
            env_args += ["-e", f"{name}={value}"]
        wrapped = f'{command}; echo "[zvexit $?]"; stty -a; exec sleep 600'
        self._tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y",
                   str(height), *env_args, "sh", "-c", wrapped)

    @staticmethod
    def available():
        return shutil.which("tmux") is not None

    def _tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, *args], capture_output=True,
                              text=True, timeout=DEFAULT_TIMEOUT, check=check)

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
