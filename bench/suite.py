"""The benchmark suite: runs every figure beside its baseline in the same run, prints
one line per figure and writes them all as JSON.

    python3 bench/suite.py --bin BUILD/bin --json OUT.json [--quick]

Each figure is measured against a baseline taken in the same run (the machines this
runs on are shared and noisy): a plain program writing the same bytes to the same kind
of socket, a minimal C echo server, a plain loop storing the same screen cells. Every
door runs headless
(ZVPC_SCREEN=none) on a loopback TCP connection handed to it as COM1 (ZVPC_COM1=fd:3).
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
from dataclasses import asdict, dataclass, field
from pathlib import Path

# The door's output rate at the caller before the machine took its interrupts on the
# main line (README, commit 9f5c38c): the throughput target is five times that.
EARLIER_MB_PER_S = 2.95

OUTPUT_BYTES = 4 << 20
ECHO_KEYS = 10_000
IDLE_WINDOW_S = 30
START_RUNS = 20
NODE_COUNTS = (1, 10, 100)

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


class Suite:
    def __init__(self, bin_dir, quick):
        self.bin = Path(bin_dir).resolve()
        self.quick = quick
        self.root = Path(tempfile.mkdtemp(prefix="zvbench_"))
        self.figures = []

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def program(self, name):
        path = self.bin / name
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

    def env(self, dirs):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZVPC_")}
        env.update({"SYSTEM": str(dirs["bbs"]), "ZVPC_SCREEN": "none"})
        return env

    # ---- The caller -------------------------------------------------------------

    def caller(self, mode, args, command, dirs=None, timeout=600):
        """Runs zvbench_caller and returns its name=value results as floats (or text)."""
        cwd = ["-C", str(dirs["work"])] if dirs else []
        run = subprocess.run([self.program("zvbench_caller"), mode, *cwd, *args, "--", *command],
                             env=self.env(dirs) if dirs else None, capture_output=True,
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

    # ---- Figures ----------------------------------------------------------------

    def output_throughput(self):
        size = OUTPUT_BYTES // 4 if self.quick else OUTPUT_BYTES
        door = [self.program("zvbench_output"), "1", str(size)]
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
        megabytes = len(captured) / 1e6
        door_cpu = statistics.median(r["cpu_s"] for r in runs) / megabytes * 1e3
        plain_cpu = statistics.median(r["cpu_s"] for r in plain) / megabytes * 1e3
        extra = {"bytes": len(captured), "stream_equals_capture": whole,
                 "door_cpu_ms_per_mb": door_cpu, "runs_mb_per_s": [r["mb_per_s"] for r in runs]}
        target_rate = 5 * EARLIER_MB_PER_S
        self.add(Figure("output.throughput", door_rate, "MB/s", plain_rate,
                        "plain program, same bytes, same socket",
                        target=f">= {target_rate:g} MB/s", met=door_rate >= target_rate and whole,
                        extra=extra))
        # The plain program's CPU is a few milliseconds per megabyte: kept from zero.
        self.add(Figure("output.cpu_per_mb", door_cpu, "ms CPU/MB", max(plain_cpu, 1e-3),
                        "plain program, 64 KB writes, same socket", target="ratio <= 200",
                        met=door_cpu <= 200 * max(plain_cpu, 1e-3)))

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

    def echo_latency(self):
        keys = str(ECHO_KEYS // 10 if self.quick else ECHO_KEYS)
        dirs = self.bbs("echo", 1)
        door = self.caller("echo", ["-n", keys, "-e", PROMPT, "-s", "y", "-e", INPUT_AT,
                                    "-F", r"\r"], [self.program("quorbell"), "1", "1"], dirs)
        server = self.caller("echo", ["-n", keys, "-H"], [self.program("zvbench_echo")], dirs)
        for pct in ("p50", "p99"):
            self.add(Figure(f"echo.{pct}", door[f"{pct}_us"], "us", server[f"{pct}_us"],
                            "minimal C echo server, same client", target="ratio <= 1.3",
                            met=door[f"{pct}_us"] <= 1.3 * server[f"{pct}_us"],
                            extra={"door": door, "server": server} if pct == "p99" else {}))
        self.add(Figure("echo.switches", door["switches_per_key"], "per key",
                        server["switches_per_key"], "minimal C echo server, same client",
                        target="<= 2 per key", met=door["switches_per_key"] <= 2))

    def idle_cost(self):
        window = "5" if self.quick else str(IDLE_WINDOW_S)
        dirs = self.bbs("idle", 1)
        idle = self.caller("idle", ["-T", window, "-e", PROMPT, "-F", "n"],
                           [self.program("quorbell"), "1", "1"], dirs)
        self.add(Figure("idle.cpu", idle["cpu_percent"], "% of wall", None,
                        "none: a program asleep in poll takes nothing", target="<= 0.03 %",
                        met=idle["cpu_percent"] <= 0.03, extra=idle))
        self.add(Figure("idle.wakeups", idle["switches_per_s"], "per s", None,
                        "none: a program asleep in poll takes nothing",
                        target="<= 1 per s with the status bar", met=idle["switches_per_s"] <= 1))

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
                        "plain program sending the same logo", target="ratio <= 1.2",
                        met=door["median_ms"] <= 1.2 * plain["median_ms"], extra=door))
        self.add(Figure("startup.peak_rss", door["rss_max_kb"] / 1024, "MB",
                        plain["rss_max_kb"] / 1024, "plain program sending the same logo",
                        target="< 3 MB", met=door["rss_max_kb"] < 3 * 1024))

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
        steps = {"output": self.output_throughput, "local": self.local_drawing,
                 "echo": self.echo_latency, "idle": self.idle_cost, "startup": self.start_up,
                 "nodes": self.nodes}
        for name, step in steps.items():
            if only and name not in only:
                continue
            try:
                step()
            except (RuntimeError, subprocess.SubprocessError, OSError) as e:
                print(f"{name}: FAILED: {e}", file=sys.stderr, flush=True)
                self.figures.append(Figure(f"{name}.failed", 0, "", None, str(e), met=False))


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
    parser.add_argument("only", nargs="*", help="output, local, echo, idle, startup, nodes")
    args = parser.parse_args()
    suite = Suite(args.bin, args.quick)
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
