"""Running and timing child processes: every command started without a shell, under
/usr/bin/time, in its own process group, with a time limit, and reaped; the commands of a
comparison timed in alternation; the Release build; the benchmark's own xrootd server; and
what else used the machine meanwhile."""

import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

from . import REPO, BenchError

# The client library's waits, bounded for every command alike, so that a server that goes
# away ends a run in seconds instead of minutes.
CLIENT_ENV = {"XRD_CONNECTIONRETRY": "1", "XRD_CONNECTIONWINDOW": "5",
              "XRD_REQUESTTIMEOUT": "60", "XRD_STREAMTIMEOUT": "60"}


# ---------------------------------------------------------------------------------------
# Child processes: argument lists, no shell, a time limit, always reaped.

class Outcome:
    def __init__(self, seconds, status, signal_no, maxrss_bytes, out, err, cpu=None, machine_cpu=None):
        self.seconds = seconds
        self.status = status          # exit status, or None when killed by a signal
        self.signal = signal_no       # the signal that ended it, or None
        self.maxrss = maxrss_bytes    # peak resident memory, from the kernel's accounting
        self.out = out
        self.err = err
        self.cpu = cpu                # user + sys of the command and every process below it it reaped
        self.machine_cpu = machine_cpu  # CPU-seconds all the machine's cores were busy meanwhile


class Runner:
    """Runs commands under /usr/bin/time, which reports the peak memory the kernel
    accounted for the command alone. (wait4 in this process would not do: a child
    spawned from Python starts out in Python's memory, and the kernel carries that
    high-water mark over the exec into the child's own ru_maxrss.) Its CPU time is wait4's,
    though: user + sys of /usr/bin/time and of every process below it that was reaped (kest
    reaps its servers and its probes, so their time counts too)."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.time = "/usr/bin/time"
        self.env = dict(os.environ)
        for k, v in CLIENT_ENV.items():
            self.env.setdefault(k, v)
        self.out_path = os.path.join(tmp, "child.out")
        self.err_path = os.path.join(tmp, "child.err")
        self.rss_path = os.path.join(tmp, "child.rss")

    def run(self, argv, timeout, stdout_to_null=False, stdin_path="/dev/null", env=None, peaks=None):
        """Runs argv (argv[0] an absolute path), its standard input read from `stdin_path`,
        with the variables of `env` added to the bench's environment, and returns its
        Outcome; wall time spans the spawn to the reap. `peaks`, a TreePeaks, samples the
        memory of the processes below it while it runs."""
        return self.run_together([argv], timeout, stdout_to_null, stdin_path, env, peaks)[0]

    def run_together(self, argvs, timeout, stdout_to_null=False, stdin_path="/dev/null", env=None, peaks=None):
        """Starts every argv of `argvs` at once, each as `run` starts one, and returns their
        Outcomes in order once all have ended. Each one's wall time spans its own spawn to
        its own reap; the time limit holds for all of them together, and on a time-out, an
        error or Ctrl-C every one still running is stopped and reaped."""
        n = len(argvs)
        paths = [self._paths(i) for i in range(n)]
        flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
        pids, started, ended, pidfds = [None] * n, [None] * n, [None] * n, {}
        timed_out = False
        busy_before = machine_busy()
        try:
            for i, argv in enumerate(argvs):
                out, err, rss = paths[i]
                wrapped = [self.time, "-o", rss, "-f", "maxrss=%M", *argv]
                actions = [
                    (os.POSIX_SPAWN_OPEN, 0, stdin_path, os.O_RDONLY, 0),
                    (os.POSIX_SPAWN_OPEN, 1, "/dev/null" if stdout_to_null else out, flags, 0o600),
                    (os.POSIX_SPAWN_OPEN, 2, err, flags, 0o600),
                ]
                started[i] = time.perf_counter()
                # Its own process group, so that a stop reaches the command below time too.
                pids[i] = os.posix_spawn(self.time, wrapped, {**self.env, **(env or {})}, file_actions=actions,
                                         setpgroup=0)
                pidfds[os.pidfd_open(pids[i])] = i
            if peaks:
                peaks.watch(pids)
            poller = select.poll()
            for fd in pidfds:
                poller.register(fd, select.POLLIN)
            deadline = time.monotonic() + timeout
            while pidfds and not timed_out:
                ready = poller.poll(max(0.0, deadline - time.monotonic()) * 1000)
                timed_out = not ready
                for fd, _ in ready:
                    i = pidfds.pop(fd)
                    poller.unregister(fd)
                    os.close(fd)
                    _, wstatus, usage = os.wait4(pids[i], 0)
                    ended[i] = (time.perf_counter() - started[i], wstatus, usage)
            if timed_out:
                self._stop_and_reap([pids[i] for i in pidfds.values()], grace=0)
            busy = machine_busy() - busy_before
        except BaseException:
            self._stop_and_reap([p for i, p in enumerate(pids) if p is not None and ended[i] is None], grace=10)
            raise
        finally:
            for fd in pidfds:
                os.close(fd)
            if peaks:
                peaks.stop()
        if timed_out:
            still = next(argv for i, argv in enumerate(argvs) if ended[i] is None)
            raise BenchError(f"{' '.join(still)} still ran after {timeout} s and was killed "
                             "(is the machine overloaded? try again, or raise --timeout)")
        return [self._outcome(paths[i], ended[i], stdout_to_null, busy) for i in range(n)]

    def _paths(self, i):
        """The files of the i-th command started together: its output, errors and /usr/bin/time's report."""
        if i == 0:
            return self.out_path, self.err_path, self.rss_path
        return tuple(os.path.join(self.tmp, f"child-{i}.{kind}") for kind in ("out", "err", "rss"))

    @staticmethod
    def _outcome(paths, ended, stdout_to_null, busy):
        out_path, err_path, rss_path = paths
        seconds, wstatus, usage = ended
        report = read_text(rss_path)
        m = re.search(r"maxrss=(\d+)", report)
        sig = re.search(r"terminated by signal (\d+)", report)
        status = os.waitstatus_to_exitcode(wstatus)
        return Outcome(seconds, None if sig else status, int(sig.group(1)) if sig else None,
                       int(m.group(1)) * 1024 if m else None, "" if stdout_to_null else read_text(out_path),
                       read_text(err_path), cpu=usage.ru_utime + usage.ru_stime, machine_cpu=busy)

    @staticmethod
    def _stop_and_reap(pids, grace):
        """SIGTERM to the groups of `pids` (kest then stops its servers), SIGKILL to whatever
        of them still runs after `grace` s (at once with no grace), all of them reaped."""
        def signal_all(sig):
            for pid in pids:
                try:
                    os.killpg(pid, sig)
                except ProcessLookupError:
                    pass
        if grace:
            signal_all(signal.SIGTERM)
            deadline = time.monotonic() + grace
            while time.monotonic() < deadline and groups_running(pids):
                time.sleep(0.05)
        signal_all(signal.SIGKILL)
        for pid in pids:
            try:
                os.wait4(pid, 0)
            except ChildProcessError:
                pass


class TreePeaks:
    """The peak resident memory of each process below the commands a Runner starts, two
    levels down (the command below /usr/bin/time, and the processes that command starts),
    while they run: the kernel's high-water mark of each (VmHWM in /proc/PID/status),
    sampled every `interval` s from a thread of its own. A mark only grows, so the last
    sample of a process is its peak but for what it gained in the interval before it
    ended. /usr/bin/time's %M cannot tell these apart: it is the largest of the command
    and of the processes it reaped."""

    def __init__(self, interval=0.1):
        self.interval = interval
        self.peaks = {}  # (pid, name) -> {"name", "level", "peak" (bytes)}
        self._roots = []
        self._done = threading.Event()
        self._thread = None

    def watch(self, roots):
        self._roots = list(roots)
        self._done.clear()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def stop(self):
        self._done.set()
        if self._thread:
            self._thread.join()
            self._thread = None

    def of(self, name, level=None):
        """The peaks, in bytes, of the processes named `name` (at `level`: 1, the command
        itself; 2, what it started)."""
        return [p["peak"] for p in self.peaks.values() if p["name"] == name and level in (None, p["level"])]

    def _run(self):
        while True:
            self._sample()
            if self._done.wait(self.interval):
                return

    def _sample(self):
        level = list(self._roots)
        for depth in (1, 2):
            level = [c for pid in level for c in children(pid)]
            for pid in level:
                name, peak = status_peak(pid)
                if name is None:
                    continue
                seen = self.peaks.setdefault((pid, name), {"name": name, "level": depth, "peak": 0})
                seen["peak"] = max(seen["peak"], peak)


def children(pid):
    """The processes `pid` started, from each of its threads' /proc/PID/task/TID/children."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return []
    out = []
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                out += [int(c) for c in f.read().split()]
        except OSError:
            continue
    return out


def status_peak(pid):
    """(name, VmHWM in bytes) of a process, or (None, 0) once it is gone (or a zombie,
    which has no memory left to show)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            text = f.read()
    except OSError:
        return None, 0
    name = re.search(r"^Name:\s*(.*)$", text, re.M)
    hwm = re.search(r"^VmHWM:\s*(\d+) kB", text, re.M)
    if not name or not hwm:
        return None, 0
    return name.group(1), int(hwm.group(1)) * 1024


def cpu_ticks():
    """(all, idle) clock ticks of every core together since boot, from /proc/stat."""
    with open("/proc/stat") as f:
        fields = [int(x) for x in f.readline().split()[1:]]
    return sum(fields[:8]), fields[3] + fields[4]


def machine_busy():
    """CPU-seconds every core together has spent busy since boot, by whatever process."""
    total, idle = cpu_ticks()
    return (total - idle) / os.sysconf("SC_CLK_TCK")


def proc_stats():
    """(pid, the text of /proc/PID/stat) of every process that can still be read."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                yield int(entry), f.read()
        except OSError:
            continue


def groups_running(pgids):
    """Whether a process of one of the groups is still running (zombies, which only wait to
    be reaped, do not count)."""
    pgids = set(pgids)
    for _, text in proc_stats():
        fields = text[text.rindex(")") + 2:].split()
        if int(fields[2]) in pgids and fields[0] != "Z":
            return True
    return False


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def one_line(text, limit=300):
    text = " ".join(text.split())
    return text if len(text) <= limit else text[:limit] + "..."


def checked(outcome, argv, expect_signal=None):
    """The outcome, or a BenchError when the command did not end as it should."""
    ok = outcome.signal == expect_signal if expect_signal else outcome.status == 0
    if not ok:
        how = f"signal {outcome.signal}" if outcome.signal else f"status {outcome.status}"
        raise BenchError(f"{os.path.basename(argv[0])} ended with {how}: {one_line(outcome.err) or 'no message'} "
                         f"(command: {' '.join(argv)})")
    return outcome


def which(name):
    path = shutil.which(name)
    if not path:
        raise BenchError(f"cannot find {name} in PATH; run scripts/install-deps bench as root")
    return path


# ---------------------------------------------------------------------------------------
# The build and the server.

def build(build_dir, log_path):
    # KEST_BENCH adds the bench's own programs, kest-bench-loop and kest-bench-log (bench/CMakeLists.txt).
    for step in (["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DKEST_BENCH=ON"],
                 ["cmake", "--build", build_dir, "-j2"]):
        print("bench: " + " ".join(step), flush=True)
        with open(log_path, "a") as log:
            try:
                r = subprocess.run(step, stdout=log, stderr=subprocess.STDOUT, timeout=1800)
            except subprocess.TimeoutExpired:
                raise BenchError(f"the build step '{' '.join(step)}' took over 30 minutes; see {log_path}")
        if r.returncode != 0:
            raise BenchError(f"the Release build failed ('{' '.join(step)}'); its output is in {log_path}")


class Server:
    """An xrootd server of kest-testserver's, stopped on every way out. The server's
    supervisor also stops it by itself when this process ends, even by SIGKILL."""

    def __init__(self, testserver, tmp):
        self.testserver = testserver
        self.state = os.path.join(tmp, "server.state")
        r = subprocess.run([testserver, "start", self.state], capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise BenchError("the benchmark's xrootd server did not start: " +
                             one_line(r.stderr or r.stdout) + " (see scripts/install-deps and README.md)")
        state = dict(line.split("=", 1) for line in read_text(self.state).splitlines() if "=" in line)
        self.url = state["url"].rstrip("/")            # root://127.0.0.1:PORT
        self.log = state.get("log", "")                # its xrootd's log
        self.supervisor = int(state.get("pid", "0"))

    def file(self, path):
        return f"{self.url}//{path}"                   # root://127.0.0.1:PORT//path

    def stop(self):
        try:
            subprocess.run([self.testserver, "stop", self.state], capture_output=True, timeout=30)
        except subprocess.TimeoutExpired:
            print(f"bench: the benchmark's server supervisor {self.supervisor} did not stop within 30 s",
                  file=sys.stderr)


# ---------------------------------------------------------------------------------------
# What else used the machine meanwhile.

class Neighbours(threading.Thread):
    """Samples /proc every two seconds and adds up the CPU time of every process that is
    not this benchmark's (nor its server's), by command name."""

    def __init__(self, own_roots):
        super().__init__(daemon=True)
        self.own_roots = set(own_roots)
        self.ticks = os.sysconf("SC_CLK_TCK")
        self.by_command = {}
        self.seen = {}
        self.done = threading.Event()
        self.lock = threading.Lock()
        self.stat_start = cpu_ticks()
        self.wall_start = time.monotonic()
        self._sample(first=True)

    def _sample(self, first=False):
        procs = {}
        for pid, text in proc_stats():
            comm = text[text.index("(") + 1:text.rindex(")")]
            rest = text[text.rindex(")") + 2:].split()
            procs[pid] = (comm, int(rest[1]), int(rest[11]) + int(rest[12]), int(rest[19]))
        own = set()
        for pid in procs:
            p, hops = pid, 0
            while p in procs and hops < 64:
                if p in self.own_roots:
                    own.add(pid)
                    break
                p, hops = procs[p][1], hops + 1
        with self.lock:
            for pid, (comm, _, cpu, starttime) in procs.items():
                key = (pid, starttime)
                before = self.seen.get(key, None if not first else cpu)
                self.seen[key] = cpu
                if pid in own or pid == os.getpid():
                    continue
                delta = cpu - (before if before is not None else 0)
                if delta > 0:
                    self.by_command[comm] = self.by_command.get(comm, 0) + delta

    def run(self):
        while not self.done.wait(2.0):
            self._sample()

    def add_root(self, pid):
        with self.lock:
            self.own_roots.add(pid)

    def summary(self):
        self.done.set()
        self._sample()
        total, idle = cpu_ticks()
        busy = (total - self.stat_start[0]) - (idle - self.stat_start[1])
        all_ticks = total - self.stat_start[0]
        with self.lock:
            others = sorted(self.by_command.items(), key=lambda kv: -kv[1])
        other_total = sum(v for _, v in others) / self.ticks
        wall = time.monotonic() - self.wall_start
        top = ", ".join(f"{name} {v / self.ticks:.0f} s" for name, v in others[:6] if v / self.ticks >= 0.5)
        return {
            "wall": wall,
            "busy_share": busy / all_ticks if all_ticks else 0.0,
            "others_cpu": other_total,
            "cores": os.cpu_count(),
            "top": top or "nothing of note",
        }


# ---------------------------------------------------------------------------------------
# Measurements.

def median(xs):
    return statistics.median(xs)


def quartiles(xs):
    if len(xs) < 2:
        return xs[0], xs[0]
    q = statistics.quantiles(xs, n=4, method="inclusive")
    return q[0], q[2]


class Pairs:
    """Times of commands run in alternation: one list of wall times per command."""

    def __init__(self, names):
        self.names = names
        self.seconds = {n: [] for n in names}
        self.maxrss = {n: [] for n in names}
        self.extra = {n: [] for n in names}

    def add(self, name, outcome, extra=None):
        self.seconds[name].append(outcome.seconds)
        if outcome.maxrss is not None:
            self.maxrss[name].append(outcome.maxrss)
        if extra is not None:
            self.extra[name].append(extra)

    def med(self, name):
        return median(self.seconds[name])

    def ratio(self, a, b):
        return self.med(a) / self.med(b)

    def pair_ratio_iqr(self, a, b):
        return quartiles([x / y for x, y in zip(self.seconds[a], self.seconds[b])])


def alternate(commands, runs, warmup, progress):
    """Runs each round's commands in order (A, B, A, B, ...): `warmup` rounds are thrown
    away, then `runs` rounds are kept. Each command is (name, thunk returning (Outcome,
    extra))."""
    pairs = Pairs([name for name, _ in commands])
    for i in range(warmup + runs):
        for name, thunk in commands:
            outcome, extra = thunk()
            if i >= warmup:
                pairs.add(name, outcome, extra)
        progress(i + 1, warmup + runs)
    return pairs
