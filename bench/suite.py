"""The benchmark suite: runs every figure beside its baseline in the same run, prints
one line per figure and writes them all as JSON.

    python3 bench/suite.py --bin BUILD/bin --json OUT.json [--quick] [--before DIR]

Each figure is measured against a baseline taken in the same run (the machines this
runs on are shared and noisy): a plain program writing the same bytes to the same kind
of socket, a minimal C echo server, a plain loop storing the same screen cells. The one
fixed number is the door's own output throughput before the one-CPU machine (commit
cd52269), measured here with this suite; --before DIR measures it again from the bin
directory of a build of that commit. The figures that do not depend on a noisy machine
are counted: instructions (callgrind) and context switches. Every door runs headless
(ZVPC_SCREEN=none) on a loopback TCP connection handed to it as COM1 (ZVPC_COM1=fd:3),
except the idle run that shows the status bar on a terminal.
"""

import argparse
import datetime
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import asdict, dataclass, field
from pathlib import Path

# The door's output throughput at commit cd52269, the last one before the machine took
# its interrupts on the main line: median of three rounds of 4.76 MB with this suite's
# caller, on the shared 15-CPU VM, 2026-12-24, load average 30.
BEFORE_MB_PER_S = 2.79
BEFORE_COMMIT = "cd52269"

OUTPUT_BYTES = 4 << 20
# Callgrind runs the door some 50 times slower; a quarter of the flood still leaves the
# start-up's instructions below one per byte.
CALLGRIND_BYTES = 1 << 20
ECHO_KEYS = 10_000
LOADED_ECHO_KEYS = 5_000
IDLE_WINDOW_S = 30
START_RUNS = 20
NODE_COUNTS = (1, 10, 100)

# Targets.
MAX_INSTRUCTIONS_PER_BYTE = 350
MAX_CPU_PER_MB_RATIO = 200
MIN_THROUGHPUT_RATIO = 5
MAX_SWITCHES_PER_KEY = 2
MAX_ECHO_RATIO = 1.3
MAX_IDLE_WAKEUPS_PER_S = 1
MAX_IDLE_CPU_PERCENT = 0.03
MAX_FIRST_BYTE_RATIO = 1.2
MAX_RSS_MB = 3

# The driver's interrupt routine and the kit's output call (names without their
# namespaces), whose inclusive costs split the instructions per byte.
INTERRUPT_ROUTINE = "UartInterrupt"
KIT_OUTPUT = "WriteCodedLn"
TOP_FUNCTIONS = 12
# The layers whose own instructions (each function's, not its callees') are counted
# apart: what the kit and the driver cost themselves, beside the emulated machine's
# register path and interrupt entry that both paths above take in.
OWN_CODE = {"kit": "kit::", "driver": "serial::"}

PROMPT = "change the quorbell"
# Where the wall door puts the cursor for the new line, right after its label.
INPUT_AT = r"\e[9;12H"
WALL_LINE = "a line from node %N"
USER = "Caller %N"
FIRST_WALL = b"Sysop\r\nWelcome to the wall\r\n"


@dataclass
class Figure:
    name: str
    value: float
    unit: str
    baseline: float | None
    baseline_what: str
    ratio: float | None = None
    target: str = ""
    met: bool | None = None
    extra: dict = field(default_factory=dict)

    def __post_init__(self):
        if self.ratio is None and self.baseline:
            self.ratio = self.value / self.baseline


class CpuHogs:
    """One busy loop per processor, for the figures taken on a loaded machine; ended
    (each by its own process) when the block ends."""

    def __enter__(self):
        loop = "while True: pass"
        self.hogs = [subprocess.Popen([sys.executable, "-c", loop])
                     for _ in range(os.cpu_count() or 1)]
        return self

    def __exit__(self, *_):
        for hog in self.hogs:
            hog.kill()
        for hog in self.hogs:
            hog.wait()


class ConsoleViewer:
    """Watches a door's served console from its first moment to its end, reading all it
    is sent, on a thread of its own; says when it attached and what it read."""

    def __init__(self, path):
        self.path, self.bytes, self.attached_at = Path(path), 0, None
        self.started = time.monotonic()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        import socket
        deadline = self.started + 60
        while time.monotonic() < deadline:
            try:
                with socket.socket(socket.AF_UNIX) as s:
                    s.connect(str(self.path))
                    self.attached_at = time.monotonic() - self.started
                    while chunk := s.recv(65536):
                        self.bytes += len(chunk)
                return
            except OSError:
                time.sleep(0.005)  # the door has not made its socket yet

    def finish(self):
        self.thread.join(10)
        return {"bytes": self.bytes, "attached_after_s": self.attached_at}


class Suite:
    def __init__(self, bin_dir, quick, before_dir):
        self.bin = Path(bin_dir).resolve()
        self.before = Path(before_dir).resolve() if before_dir else None
        self.quick = quick
        self.root = Path(tempfile.mkdtemp(prefix="zvbench_"))
        self.figures = []

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def program(self, name, bin_dir=None):
        path = (bin_dir or self.bin) / name
        if not path.exists():
            raise SystemExit(f"bench: {path} is not built")
        return str(path)

    # ---- BBS directories --------------------------------------------------------

    def bbs(self, name, nodes, capture=False):
        """A BBS directory with records for nodes 1..nodes, sharing one door directory
        and one working directory (where the wall file lives)."""
        root = self.root / name
        dirs = {d: root / d for d in ("bbs", "doors", "work")}
        for d in dirs.values():
            d.mkdir(parents=True)
        for node in range(1, nodes + 1):
            self.zvrec("config", dirs["bbs"] / f"CONFIG.{node}", DoorFileDir=dirs["doors"],
                       CaptureDir=dirs["doors"], ComPort=1)
            self.zvrec("drop", dirs["doors"] / f"ZVDOOR.{node}", UserName=f"Caller {node}",
                       GraphicsMode="ANS", LocalMode=0, TimeLeftSecs=3600, StatusBarOn=1,
                       CaptureOn=int(capture), BaudRate=115200)
        (dirs["work"] / "tavel.src").write_bytes(FIRST_WALL)
        return dirs

    def zvrec(self, command, path, **fields):
        args = [f"{k}={v}" for k, v in fields.items()]
        subprocess.run([self.program("zvrec"), command, str(path), *args], check=True,
                       capture_output=True, timeout=30)

    def env(self, dirs, screen="none", extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZVPC_")}
        env.update({"SYSTEM": str(dirs["bbs"]), "ZVPC_SCREEN": screen})
        if screen == "tty":
            env["TERM"] = "xterm"
        env.update(extra or {})
        return env

    # ---- The caller -------------------------------------------------------------

    def caller(self, mode, args, command, dirs=None, timeout=600, screen="none", env=None):
        """Runs zvbench_caller and returns its name=value results as floats (or text)."""
        cwd = ["-C", str(dirs["work"])] if dirs else []
        run = subprocess.run([self.program("zvbench_caller"), mode, *cwd, *args, "--", *command],
                             env=self.env(dirs, screen, env) if dirs else None, capture_output=True,
                             text=True, timeout=timeout)
        results = {}
        for line in run.stdout.splitlines():
            name, _, value = line.partition("=")
            try:
                results[name] = float(value)
            except ValueError:
                results[name] = value
        if run.returncode != 0:
            raise RuntimeError(f"zvbench_caller {mode} {command[0]} failed "
                               f"({run.returncode}): {run.stderr.strip()} {results}")
        return results

    def add(self, figure):
        self.figures.append(figure)
        print(line_of(figure), flush=True)

    # ---- Output -----------------------------------------------------------------

    def flood(self, bin_dir=None):
        return [self.program("zvbench_output", bin_dir), "1",
                str(OUTPUT_BYTES // 4 if self.quick else OUTPUT_BYTES)]

    def output_throughput(self):
        door = self.flood()
        # First with the capture file on, untimed: what reached the caller must be
        # byte for byte what the kit handed to SendRemote; it is also what the plain
        # program sends.
        checked = self.bbs("output-check", 1, capture=True)
        stream = self.root / "output.bin"
        self.caller("count", ["-o", str(stream)], door, checked)
        captured = (checked["doors"] / "ZVCAP1.CAP").read_bytes()
        whole = captured == stream.read_bytes()
        dirs = self.bbs("output", 1)
        runs = [self.caller("count", [], door, dirs) for _ in range(3)]
        plain = [self.caller("count", [], [self.program("zvbench_plain"), str(stream)], dirs)
                 for _ in range(7)]
        door_rate = statistics.median(r["mb_per_s"] for r in runs)
        plain_rate = statistics.median(r["mb_per_s"] for r in plain)
        megabytes = runs[0]["bytes"] / 1e6
        door_cpu = statistics.median(r["cpu_s"] for r in runs) / megabytes
        # The plain program's CPU is a few milliseconds per megabyte: kept from zero.
        plain_cpu = max(statistics.median(r["cpu_s"] for r in plain) / megabytes, 1e-6)
        before, before_what = self.before_rate()
        extra = {"bytes": len(captured), "stream_equals_capture": whole,
                 "runs_mb_per_s": [r["mb_per_s"] for r in runs],
                 "plain_mb_per_s": plain_rate, "before": before_what}
        self.add(Figure("output.throughput", door_rate, "MB/s", before, before_what,
                        target=f"ratio >= {MIN_THROUGHPUT_RATIO}, stream whole",
                        met=door_rate >= MIN_THROUGHPUT_RATIO * before and whole, extra=extra))
        self.add(Figure("output.throughput_vs_plain", door_rate, "MB/s", plain_rate,
                        "plain program, same bytes, same socket", target="report"))
        self.add(Figure("output.cpu_per_mb", door_cpu * 1e3, "ms CPU/MB", plain_cpu * 1e3,
                        "plain program, same bytes, same socket, 64 KB writes",
                        target=f"ratio <= {MAX_CPU_PER_MB_RATIO}",
                        met=door_cpu <= MAX_CPU_PER_MB_RATIO * plain_cpu,
                        extra={"door_cpu_s": [r["cpu_s"] for r in runs],
                               "plain_cpu_s": [r["cpu_s"] for r in plain]}))

    def before_rate(self):
        """The door's throughput before the one-CPU machine: measured now from --before,
        else the figure recorded above."""
        if self.before is None:
            if BEFORE_MB_PER_S is None:
                raise RuntimeError("no throughput recorded for the door before; give --before")
            return BEFORE_MB_PER_S, f"the door at {BEFORE_COMMIT} (fixed, measured once here)"
        dirs = self.bbs("output-before", 1)
        runs = [self.caller("count", [], self.flood(self.before), dirs) for _ in range(3)]
        rate = statistics.median(r["mb_per_s"] for r in runs)
        return rate, f"the door at {BEFORE_COMMIT}, same run ({self.before})"

    def instructions(self):
        """Instructions of the whole door process per byte the caller received, counted
        by callgrind over the flood, split by the inclusive costs of the driver's
        interrupt routine and the kit's output call."""
        door_costs, received = self.callgrind_flood(self.bin, "door")
        stream = self.root / "callgrind.bin"
        stream.write_bytes(b"x" * int(received))
        plain_profile = self.root / "plain.callgrind"
        plain = [self.valgrind(), "--tool=callgrind", f"--callgrind-out-file={plain_profile}",
                 self.program("zvbench_plain"), str(stream)]
        plain_run = self.caller("count", [], plain, self.bbs("callgrind-plain", 1))
        plain_total = callgrind_costs(plain_profile)["total"]
        per_byte = door_costs["total"] / received
        self.add(Figure("instructions.per_byte", per_byte, "instr/byte",
                        plain_total / plain_run["bytes"],
                        "plain program, same bytes, same socket (whole process)",
                        target=f"<= {MAX_INSTRUCTIONS_PER_BYTE}",
                        met=per_byte <= MAX_INSTRUCTIONS_PER_BYTE,
                        extra={"bytes": received, "instructions": door_costs["total"],
                               "top_self": door_costs["top"]}))
        routine = inclusive_cost(door_costs, INTERRUPT_ROUTINE)
        kit = inclusive_cost(door_costs, KIT_OUTPUT)
        if routine is None or kit is None:
            raise RuntimeError(f"callgrind shows no {INTERRUPT_ROUTINE} or {KIT_OUTPUT}")
        self.add(Figure("instructions.interrupt_path", routine / received, "instr/byte", None,
                        f"{INTERRUPT_ROUTINE}, inclusive", target="report"))
        # The routine runs on the main line inside the output call, so the kit's own path
        # is the call's inclusive cost less the routine's (the few runs of the routine
        # after the flood make this a little low).
        main_line = max(kit - routine, 0)
        self.add(Figure("instructions.kit_path", main_line / received, "instr/byte", None,
                        f"{KIT_OUTPUT}, inclusive, less the interrupt routine",
                        target="report"))
        for layer, prefix in OWN_CODE.items():
            self.add(Figure(f"instructions.{layer}_own", door_costs["own"][layer] / received,
                            "instr/byte", None,
                            f"the {prefix} functions' own instructions, whole process",
                            target="report"))
        if self.before is not None:
            costs, before_received = self.callgrind_flood(self.before, "before")
            self.add(Figure("instructions.per_byte_before", costs["total"] / before_received,
                            "instr/byte", None, f"the door at {BEFORE_COMMIT}, same count",
                            target="report", extra={"top_self": costs["top"]}))

    def valgrind(self):
        valgrind = shutil.which("valgrind")
        if valgrind is None:
            raise RuntimeError("valgrind is not installed")
        return valgrind

    def callgrind_flood(self, bin_dir, name):
        """The flood door of that build under callgrind: its costs and the bytes the
        caller received."""
        size = CALLGRIND_BYTES // 4 if self.quick else CALLGRIND_BYTES
        profile = self.root / f"{name}.callgrind"
        door = [self.valgrind(), "--tool=callgrind", f"--callgrind-out-file={profile}",
                self.program("zvbench_output", bin_dir), "1", str(size)]
        run = self.caller("count", ["-t", "900"], door, self.bbs(f"callgrind-{name}", 1),
                          timeout=1800)
        return callgrind_costs(profile), run["bytes"]

    # ---- In-process drawing -------------------------------------------------------

    def local_drawing(self):
        run = subprocess.run([self.program("zvbench_kit"), "--benchmark_format=json",
                              "--benchmark_filter=BM_LocalLogo|BM_PlainCells",
                              "--benchmark_min_time=0.2" if self.quick else
                              "--benchmark_min_time=1"],
                             capture_output=True, text=True, timeout=600, check=True)
        results = json.loads(run.stdout)["benchmarks"]

        def per_char(prefix):
            rows = [b for b in results if b["name"].startswith(prefix)]
            ns = statistics.mean(1e9 / b["items_per_second"] for b in rows)
            allocs = max(b["allocations_per_character"] for b in rows)
            return ns, allocs

        ns, allocs = per_char("BM_LocalLogo")
        plain_ns, _ = per_char("BM_PlainCells")
        self.add(Figure("local.drawing", ns, "ns/char", plain_ns,
                        "plain loop storing the same cells", target="report"))
        # One allocation per WriteCoded call (its own copy of the text) is fine; one per
        # character is not.
        self.add(Figure("local.allocations", allocs, "allocs/char", None, "none (0 per char)",
                        target="< 0.05 (none per character)", met=allocs < 0.05))

    # ---- Echo ---------------------------------------------------------------------

    def echo_pair(self, keys):
        """The door's echo and the echo server's, timed by the same client."""
        dirs = self.bbs(f"echo-{len(self.figures)}", 1)
        door = self.caller("echo", ["-n", str(keys), "-e", PROMPT, "-s", "y", "-e", INPUT_AT,
                                    "-F", r"\r"], [self.program("quorbell"), "1", "1"], dirs)
        server = self.caller("echo", ["-n", str(keys), "-H"], [self.program("zvbench_echo")],
                             dirs)
        return door, server

    def echo_latency(self):
        door, server = self.echo_pair(ECHO_KEYS // 10 if self.quick else ECHO_KEYS)
        self.add_echo("echo", door, server, "minimal C echo server, same client")
        switches = door["switches_per_key"]
        self.add(Figure("echo.switches_per_key", switches, "per key",
                        server["switches_per_key"], "minimal C echo server, same keys",
                        target=f"<= {MAX_SWITCHES_PER_KEY}",
                        met=switches <= MAX_SWITCHES_PER_KEY))
        with CpuHogs() as hogs:
            keys = LOADED_ECHO_KEYS // 10 if self.quick else LOADED_ECHO_KEYS
            door, server = self.echo_pair(keys)
        self.add_echo("echo.loaded", door, server,
                      f"minimal C echo server, same client, {len(hogs.hogs)} busy loops")

    def add_echo(self, name, door, server, what):
        for quantile in ("p50", "p99"):
            value, base = door[f"{quantile}_us"], server[f"{quantile}_us"]
            self.add(Figure(f"{name}.{quantile}", value, "us", base, what,
                            target=f"ratio <= {MAX_ECHO_RATIO}",
                            met=value <= MAX_ECHO_RATIO * base,
                            extra={"door": door, "server": server} if quantile == "p99"
                            else {}))

    # ---- Idle ---------------------------------------------------------------------

    def idle_cost(self):
        window = "5" if self.quick else str(IDLE_WINDOW_S)
        server = self.caller("idle", ["-T", window, "-H"], [self.program("zvbench_echo")],
                             self.bbs("idle-server", 1))
        quorbell = [self.program("quorbell"), "1", "1"]
        screen = self.caller("idle", ["-P", "-T", window, "-e", PROMPT, "-F", "n"], quorbell,
                             self.bbs("idle-screen", 1), screen="tty")
        if screen["terminal_bytes"] == 0:
            raise RuntimeError("the door showed nothing on its terminal")
        headless = self.caller("idle", ["-T", window, "-e", PROMPT, "-F", "n"], quorbell,
                               self.bbs("idle", 1))
        what = "minimal C echo server waiting for a byte"
        shown, hidden = screen["switches_per_s"], headless["switches_per_s"]
        self.add(Figure("idle.wakeups_screen", shown, "per s", server["switches_per_s"],
                        what + " (status bar on a terminal)",
                        target=f"<= {MAX_IDLE_WAKEUPS_PER_S}",
                        met=shown <= MAX_IDLE_WAKEUPS_PER_S, extra=screen))
        self.add(Figure("idle.wakeups_headless", hidden, "per s", server["switches_per_s"],
                        what + " (no screen)",
                        target=f"< the screen's, <= {MAX_IDLE_WAKEUPS_PER_S}",
                        met=hidden <= MAX_IDLE_WAKEUPS_PER_S and (hidden < shown or hidden == 0),
                        extra=headless))
        for name, run in (("idle.cpu_screen", screen), ("idle.cpu_headless", headless)):
            self.add(Figure(name, run["cpu_percent"], "% of core", server["cpu_percent"], what,
                            target=f"<= {MAX_IDLE_CPU_PERCENT} %",
                            met=run["cpu_percent"] <= MAX_IDLE_CPU_PERCENT))
        self.console_idle_cost(window, quorbell, headless)

    def console_idle_cost(self, window, quorbell, headless):
        """The served console: no wake-up of its own while nobody watches; a frame a tick
        at most while a viewer is attached."""
        dirs = self.bbs("idle-console", 1)
        console = {"ZVPC_CONSOLE": f"unix:{self.root / 'idle-console' / 'node1.sock'}"}
        args = ["-T", window, "-e", PROMPT, "-F", "n"]
        served = self.caller("idle", args, quorbell, dirs, env=console)
        base = "the same door headless without ZVPC_CONSOLE, same run"
        self.add(Figure("idle.wakeups_console", served["switches_per_s"], "per s",
                        headless["switches_per_s"], base, target="no more than without",
                        met=served["switches_per_s"] <= max(1.0, headless["switches_per_s"]),
                        extra=served))
        self.add(Figure("idle.cpu_console", served["cpu_percent"], "% of core",
                        headless["cpu_percent"], base, target=f"<= {MAX_IDLE_CPU_PERCENT} %",
                        met=served["cpu_percent"] <= MAX_IDLE_CPU_PERCENT))
        viewer = ConsoleViewer(self.root / "idle-console" / "node1.sock")
        watched = self.caller("idle", args, quorbell, dirs, env=console)
        seen = viewer.finish()
        for name, key, unit in (("idle.wakeups_viewer", "switches_per_s", "per s"),
                                ("idle.cpu_viewer", "cpu_percent", "% of core")):
            self.add(Figure(name, watched[key], unit, headless[key], base,
                            target="report (a frame a tick at most)",
                            met=None if seen["bytes"] else False, extra={**watched, **seen}))

    # ---- Start-up -----------------------------------------------------------------

    def start_up(self):
        runs = str(5 if self.quick else START_RUNS)
        dirs = self.bbs("start", 1)
        quorbell = [self.program("quorbell"), "1", "1"]
        logo = self.root / "logo.bin"
        self.caller("count", ["-e", PROMPT, "-F", "n", "-o", str(logo)], quorbell, dirs)
        door = self.caller("start", ["-n", runs, "-e", PROMPT, "-F", "n"], quorbell, dirs)
        plain = self.caller("start", ["-n", runs, "-F", "n"],
                            [self.program("zvbench_plain"), "-k", str(logo)], dirs)
        self.add(Figure("startup.first_byte", door["median_ms"], "ms", plain["median_ms"],
                        "plain program sending the same logo",
                        target=f"ratio <= {MAX_FIRST_BYTE_RATIO}",
                        met=door["median_ms"] <= MAX_FIRST_BYTE_RATIO * plain["median_ms"],
                        extra={"door": door, "plain": plain}))
        self.add(Figure("startup.peak_rss", door["rss_max_kb"] / 1024, "MB",
                        plain["rss_max_kb"] / 1024, "plain program sending the same logo",
                        target=f"< {MAX_RSS_MB} MB", met=door["rss_max_kb"] < MAX_RSS_MB * 1024))

    # ---- Many nodes ---------------------------------------------------------------

    def nodes(self):
        counts = (1, 10, 20) if self.quick else NODE_COUNTS
        previous = None
        for count in counts:
            dirs = self.bbs(f"nodes-{count}", count, capture=True)
            result = self.caller(
                "nodes",
                ["-n", str(count), "-W", str(dirs["work"] / "tavel.src"), "-u", USER, "-l",
                 WALL_LINE, "-c", str(dirs["doors"] / "ZVCAP%N.CAP"), "-e", PROMPT, "-s", "y",
                 "-e", INPUT_AT, "-s", WALL_LINE, "-e", WALL_LINE, "-m", "-s", r"\r"],
                [self.program("quorbell"), "%N", "2"], dirs, timeout=1200)
            ok = (result["ended_ok"] == count and result["streams_whole"] == count
                  and result["wall_bad_reads"] == 0 and result["wall_final_node"] >= 1)
            scale = count / previous[0] if previous else None
            for what, unit in (("cpu_s", "s CPU"), ("wall_s", "s")):
                base = previous[1][what] * scale if previous else None
                self.add(Figure(f"nodes.{count}.{what.split('_')[0]}", result[what], unit, base,
                                f"{previous[0]} nodes x {scale:g} (linear)" if previous else
                                "none", target="all finish, no byte lost, wall whole",
                                met=ok, extra=result if what == "cpu_s" else {}))
            previous = (count, result)

    def run(self, only):
        steps = {"output": self.output_throughput, "instructions": self.instructions,
                 "local": self.local_drawing, "echo": self.echo_latency,
                 "idle": self.idle_cost, "startup": self.start_up, "nodes": self.nodes}
        for name, step in steps.items():
            if only and name not in only:
                continue
            try:
                step()
            except (RuntimeError, subprocess.SubprocessError, OSError) as e:
                print(f"{name}: FAILED: {e}", file=sys.stderr, flush=True)
                self.figures.append(Figure(f"{name}.failed", 0, "", None, str(e), met=False))


def callgrind_costs(profile):
    """The total instructions of a callgrind profile, the inclusive cost of every
    function by name, and the functions with the most instructions of their own."""
    def annotate(*options):
        return subprocess.run(["callgrind_annotate", "--threshold=100", *options, str(profile)],
                              capture_output=True, text=True, check=True, timeout=300).stdout

    row = re.compile(r"^\s*([\d,]+)\s+(?:\([^)]*\)\s+)?(?:[^\s:]+:)?(.+?)(?:\s+\[.*\])?\s*$")

    def rows(text):
        for line in text.splitlines():
            match = row.match(line)
            if match and ":" in line:
                yield int(match[1].replace(",", "")), strip_arguments(match[2])

    summary = next(line for line in profile.read_text().splitlines()
                   if line.startswith(("summary:", "totals:")))
    inclusive = {}
    for cost, name in rows(annotate("--inclusive=yes")):
        inclusive[name] = max(cost, inclusive.get(name, 0))
    exclusive = list(rows(annotate("--inclusive=no")))
    top = [{"function": name, "instructions": cost} for cost, name in exclusive[:TOP_FUNCTIONS]]
    own = {layer: sum(cost for cost, name in exclusive if name.startswith(prefix))
           for layer, prefix in OWN_CODE.items()}
    return {"total": int(summary.split()[1]), "inclusive": inclusive, "top": top, "own": own}


def inclusive_cost(costs, function):
    """The inclusive cost of the function of that name in any namespace; None if none."""
    found = [cost for name, cost in costs["inclusive"].items()
             if name == function or name.endswith("::" + function)]
    return max(found) if found else None


def strip_arguments(name):
    """A demangled C++ name without its parameter list: serial::UartInterrupt(...) gives
    serial::UartInterrupt."""
    depth = 0
    for i in range(len(name) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(name[i], 0)
        if name[i] == "(" and depth == 0:
            return name[:i].strip()
    return name.strip()


def number(value):
    if value is None:
        return "-"
    return f"{value:.4g}" if abs(value) < 1000 else f"{value:.0f}"


def line_of(f):
    verdict = "" if f.met is None else ("met" if f.met else "NOT MET")
    return (f"{f.name:<28} {number(f.value):>9} {f.unit:<10} baseline {number(f.baseline):>9}"
            f"  ratio {number(f.ratio):>7}  [{f.baseline_what}]  target {f.target} {verdict}")


def machine():
    load = os.getloadavg()
    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True, cwd=Path(__file__).parent).stdout.strip()
    return {"date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
            "host": platform.node(), "cpus": os.cpu_count(), "load_average": load,
            "kernel": platform.release(), "commit": commit}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--json", required=True, help="where the figures go as JSON")
    parser.add_argument("--quick", action="store_true", help="smaller runs, for a try")
    parser.add_argument("--before", help="bin directory of a build of the door before the "
                        f"one-CPU machine (commit {BEFORE_COMMIT}), measured in the same run")
    parser.add_argument("only", nargs="*",
                        help="output, instructions, local, echo, idle, startup, nodes")
    args = parser.parse_args()
    suite = Suite(args.bin, args.quick, args.before)
    about = machine()
    print(f"# {about['date']}  {about['cpus']} CPUs  load {about['load_average'][0]:.1f}  "
          f"commit {about['commit']}", flush=True)
    try:
        suite.run(args.only)
    finally:
        suite.close()
    Path(args.json).parent.mkdir(parents=True, exist_ok=True)
    Path(args.json).write_text(json.dumps(
        {"machine": about, "figures": [asdict(f) for f in suite.figures]}, indent=2) + "\n")
    missed = [f.name for f in suite.figures if f.met is False and not f.name.endswith(".failed")]
    failed = [f.name for f in suite.figures if f.name.endswith(".failed")]
    print(f"# targets not met: {', '.join(missed) or 'none'}")
    if failed:
        print(f"# could not be measured: {', '.join(failed)}")
    # A missed target is a result; only a figure that could not be taken fails the run.
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
