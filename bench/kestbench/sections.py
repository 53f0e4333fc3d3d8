"""The measured sections, in the order they run. Each section is one function that takes
the Bench (the server, the runner, and the helpers every section uses) and keeps what it
measured in bench.results under its own key; SECTIONS names them, and --only picks among
them by those names. A new section is one more function here and one more entry in
SECTIONS, plus its table in report.py."""

import json
import os
import re
import signal
import sys

from . import BenchError
from .probes import GROWTH_SIZES, MB, in_words
from .running import TreePeaks, alternate, checked, one_line, read_text, which


class Bench:
    """What the sections share: the options, the probes (their names in the table's order,
    their rows by name, and the bulk writers with the bytes each writes), the built
    programs, the runner and the server, and the results measured so far."""

    def __init__(self, args, rows, bindir, runner, server, tmp):
        self.args = args
        self.probes = [r["name"] for r in rows]
        self.rows = {r["name"]: r for r in rows}
        self.bulk = {r["name"]: r["bulk"] for r in rows if r["bulk"]}
        self.bin = bindir
        self.runner = runner
        self.server = server
        self.tmp = tmp
        self.xrdfs = which("xrdfs")
        self.xrdcp = which("xrdcp")
        self.results = {}
        self.restarts = []  # suite runs that could not start their server or cluster

    def say(self, text, end="\n"):
        print(text, end=end, flush=True)

    def progress(self, label):
        def show(done, total):
            if sys.stdout.isatty():
                self.say(f"\r  {label}: round {done}/{total}", end="" if done < total else "\n")
            elif done == total:
                self.say(f"  {label}: {total} rounds")
        return show

    def run(self, argv, timeout=None, expect_signal=None, stdout_to_null=False, stdin_path="/dev/null"):
        return checked(self.runner.run(argv, timeout or self.args.timeout, stdout_to_null, stdin_path), argv,
                       expect_signal)

    def local_file(self, size):
        path = os.path.join(self.tmp, f"source-{size}")
        if not os.path.exists(path):
            with open(path, "wb") as f:
                block = bytes((131 * i + 17) % 251 for i in range(65536))
                left = size
                while left:
                    f.write(block[:min(left, len(block))])
                    left -= min(left, len(block))
        return path

    def put(self, size, remote_path):
        """A file of `size` bytes on the server, written by xrdcp."""
        self.run([self.xrdcp, "-s", "-f", self.local_file(size), self.server.file(remote_path)])

    def probe_thunk(self, probe, url):
        argv = [os.path.join(self.bin, probe), url]
        end = self.rows[probe]["run_end"]  # ("status", N) or ("signal", N)
        expect = signal.Signals(end[1]) if end[0] == "signal" else None
        return lambda: (self.run(argv, expect_signal=expect), None)

    def stat_thunk(self, path):
        argv = [self.xrdfs, self.server.url, "stat", "/" + path]
        return lambda: (self.run(argv), None)


# ---------------------------------------------------------------------------------------
# Section "stat".

def stat(bench):
    """Each probe against `xrdfs stat`, then where each probe's time goes."""
    probes_vs_stat(bench)
    breakdown(bench)


# Each probe against `xrdfs URL stat PATH` on the file it works on.
def probes_vs_stat(bench):
    bench.say("probes against xrdfs stat")
    args = bench.args
    out = {}
    for probe in bench.probes:
        path = f"bench/{probe}"
        if bench.rows[probe]["file"] >= 0:
            bench.put(bench.rows[probe]["file"], path)
        else:
            # The probe makes its file; a first run leaves one for stat to find.
            bench.probe_thunk(probe, bench.server.file(path))()
        out[probe] = alternate([(probe, bench.probe_thunk(probe, bench.server.file(path))),
                                ("xrdfs stat", bench.stat_thunk(path))],
                               args.probe_runs, args.warmup, bench.progress(probe))
    # The floor under every probe: kesthead without a URL constructs the POSIX layer,
    # prints its usage line and exits, so it costs only the process and the client
    # library's start-up and teardown.
    usage = [os.path.join(bench.bin, "kesthead")]
    out["no URL"] = alternate([("kesthead", lambda: (usage_run(bench, usage), None)),
                               ("xrdfs stat", bench.stat_thunk("bench/kesthead"))],
                              args.probe_runs, args.warmup, bench.progress("kesthead, no URL"))
    bench.results["stat"] = out


def usage_run(bench, argv):
    o = bench.runner.run(argv, bench.args.timeout)
    if o.status != 22:
        raise BenchError(f"kesthead without a URL ended with status {o.status}, not 22: {one_line(o.err)}")
    return o


# Where each probe's time goes: runs with kest's call tracer preloaded, which records
# each call into the POSIX layer with its duration.
def breakdown(bench):
    bench.say("each probe's calls, traced")
    args = bench.args
    tracer = os.path.join(bench.bin, "libkesttrace.so")
    trace = os.path.join(bench.tmp, "probe.trace")
    out = {}
    saved = dict(bench.runner.env)
    try:
        bench.runner.env.update({"LD_PRELOAD": tracer, "KEST_TRACE_FILE": trace})
        for probe in bench.probes:
            rows = []
            path = f"bench/{probe}"
            for i in range(args.warmup + args.runs):
                if os.path.exists(trace):
                    os.unlink(trace)
                o, _ = bench.probe_thunk(probe, bench.server.file(path))()
                calls = []
                for line in read_text(trace).splitlines():
                    fields = line.split("\t")
                    took = [f[3:] for f in fields if f.startswith("us=")]
                    if took:
                        calls.append((fields[0], int(took[0]) / 1e6))
                if i >= args.warmup:
                    rows.append((o.seconds, calls))
            out[probe] = rows
    finally:
        bench.runner.env = saved
    bench.results["breakdown"] = out


# ---------------------------------------------------------------------------------------
# Section "bulk".

# The bulk writers (kestcut and kestpare) against xrdcp writing the same number of bytes
# to the server.
def bulk_vs_xrdcp(bench):
    bench.say(f"{in_words(bench.bulk)} against xrdcp")
    out = {}
    for probe, size in bench.bulk.items():
        copy = [bench.xrdcp, "-s", "-f", bench.local_file(size), bench.server.file(f"bench/xrdcp-{size}")]
        out[probe] = alternate([(probe, bench.probe_thunk(probe, bench.server.file(f"bench/bulk-{probe}"))),
                                ("xrdcp", lambda copy=copy: (bench.run(copy), None))],
                               bench.args.runs, bench.args.warmup, bench.progress(probe))
    bench.results["bulk"] = out


# ---------------------------------------------------------------------------------------
# Section "suite".

# Whole suite runs: --jobs 1, the default jobs, and the embedded cluster, in turn.
def suite(bench):
    bench.say("kest --jobs 1, kest, kest --cluster")
    pairs = alternate([("jobs1", kest_run(bench, ["--jobs", "1"])), ("default", kest_run(bench, [])),
                       ("cluster", kest_run(bench, ["--cluster"]))],
                      bench.args.runs, bench.args.warmup, bench.progress("suite"))
    bench.results["suite"] = pairs


def kest_run(bench, extra):
    """A thunk that runs `kest --json EXTRA` and returns its Outcome with what its JSON
    report says: the sum of the probe runs' own wall times, the cases' time, the failed
    cases, and each case's time beside its probe run."""
    def thunk():
        o, report = kest_report(bench, extra, bench.restarts)
        return o, {"probe_sum": sum(c["probe_seconds"] for c in report["cases"]),
                   "cases_seconds": report["seconds"],
                   "failed": report["summary"]["failed"],
                   "own": {c["name"]: c["seconds"] - c["probe_seconds"] for c in report["cases"]}}
    return thunk


def kest_report(bench, extra, restarts):
    """Runs `kest --json EXTRA` and returns its Outcome and its JSON report. A run whose
    server or cluster could not start (status 2) is run again, at most twice, and noted in
    `restarts`; a failed case (status 1) is an outcome like any other here."""
    argv = [os.path.join(bench.bin, "kest"), "--json", *extra]
    for attempt in range(3):
        o = bench.runner.run(argv, 600)
        if o.status != 2 or attempt == 2:
            break
        restarts.append(f"kest {' '.join(extra)}: {one_line(o.err, 200)}")
    if o.status not in (0, 1):
        checked(o, argv)
    try:
        return o, json.loads(o.out)
    except json.JSONDecodeError:
        raise BenchError(f"kest {' '.join(extra)} printed no JSON report: {one_line(o.err)}")


# ---------------------------------------------------------------------------------------
# Section "growth".

# kestreverse against stock clients reading the whole file, as the file grows.
def growth(bench):
    bench.say("kestreverse as its file grows")
    out = {}
    for size in GROWTH_SIZES:
        path = f"bench/grow-{size}"
        bench.put(size, path)
        url = bench.server.file(path)
        xrdcp = [bench.xrdcp, "-s", "-f", url, "/dev/null"]
        cat = [bench.xrdfs, bench.server.url, "cat", "/" + path]
        out[size] = alternate([("kestreverse", bench.probe_thunk("kestreverse", url)),
                               ("xrdcp", lambda a=xrdcp: (bench.run(a), None)),
                               ("xrdfs cat", lambda a=cat: (bench.run(a, stdout_to_null=True), None))],
                              bench.args.runs, bench.args.warmup, bench.progress(f"{size // MB} MB"))
    bench.results["growth"] = out


# ---------------------------------------------------------------------------------------
# Section "matrix".

# `kest --matrix` against its configurations run alone, one `kest --config NAME` each, and
# `kest --list-configs` (kest's own start and exit, no server) as the floor under them all.
def matrix(bench):
    kest = os.path.join(bench.bin, "kest")
    listing = [kest, "--list-configs"]
    configs = [line.split()[0] for line in bench.run(listing).out.splitlines() if line.strip()]
    if not configs:
        raise BenchError("kest --list-configs listed no configuration")
    bench.say(f"kest --matrix and its {len(configs)} configurations alone ({', '.join(configs)})")
    restarts = []
    commands = [("--matrix", config_run(bench, ["--matrix"], configs, restarts)),
                ("--list-configs", lambda: (bench.run(listing), None))]
    commands += [(c, config_run(bench, ["--config", c], [c], restarts)) for c in configs]
    runs = alternate(commands, bench.args.matrix_runs, bench.args.warmup, bench.progress("matrix"))
    bench.results["matrix"] = {"configs": configs, "runs": runs, "restarts": restarts}


def config_run(bench, extra, configs, restarts):
    """A thunk that runs `kest --json EXTRA` on kest's own servers of `configs` and returns
    its Outcome with, from its JSON report, each configuration's rounds' time (after its
    bring-up) and the failed cases, and the CPU time of kest and all it ran."""
    def thunk():
        o, report = kest_report(bench, extra, restarts)
        # Several targets: one document each under "targets"; one: the single document.
        docs = report.get("targets") or [dict(report, name=configs[0])]
        names = [t.get("name") for t in docs]
        if sorted(names) != sorted(configs):
            raise BenchError(f"kest {' '.join(extra)} reported on {', '.join(map(str, names))}, "
                             f"not on {', '.join(configs)}: {one_line(o.err)}")
        return o, {"rounds": {t["name"]: t["seconds"] for t in docs},
                   "failed": sum(t["summary"]["failed"] for t in docs),
                   "cpu": o.cpu, "machine_cpu": o.machine_cpu}
    return thunk


# ---------------------------------------------------------------------------------------
# Section "targets".

TARGET_COUNTS = [1, 10, 50]  # how many targets each `kest --targets` run is given


# `kest --json --targets FILE` on 1, 10 and 50 directories of the bench's server, one a
# target, in turn; every run takes kest's default --jobs.
def many_targets(bench):
    counts = TARGET_COUNTS
    bench.say(f"kest --targets on {', '.join(map(str, counts))} directories of the server")
    dirs = [f"bench/targets/t{i:02d}" for i in range(1, max(counts) + 1)]
    made = []
    try:
        for d in dirs:
            bench.run([bench.xrdfs, bench.server.url, "mkdir", "-p", "/" + d])
            made.append(d)
        commands = []
        for n in counts:
            path = os.path.join(bench.tmp, f"targets-{n}.txt")
            with open(path, "w") as f:
                f.writelines(f"{os.path.basename(d)} {bench.server.file(d)}/\n" for d in dirs[:n])
            commands.append((n, targets_run(bench, path, n)))
        runs = alternate(commands, bench.args.targets_runs, bench.args.warmup, bench.progress("targets"))
    finally:
        remove_dirs(bench, made)
    bench.results["targets"] = {"counts": counts, "runs": runs}


def targets_run(bench, path, n):
    """A thunk that runs `kest --json --targets PATH` on its `n` targets and returns its
    Outcome with, from its JSON report, the cases run and failed, and the CPU time of kest
    and all it ran. A target kest could not use stops the bench: its time would be no
    target's."""
    argv = [os.path.join(bench.bin, "kest"), "--json", "--targets", path]

    def thunk():
        # 50 targets take over a minute on two idle cores: the limit is a busy machine's.
        o = bench.runner.run(argv, max(bench.args.timeout, 600))
        if o.status not in (0, 1):
            checked(o, argv)
        try:
            report = json.loads(o.out)
        except json.JSONDecodeError:
            raise BenchError(f"kest --targets {path} printed no JSON report: {one_line(o.err)}")
        # One target: the single-target document; several: one document each under "targets".
        docs = report.get("targets") or [report]
        not_run = [f"{t.get('name', 't01')}: {t['error']}" for t in docs if t.get("error")]
        if len(docs) != n or not_run:
            raise BenchError(f"kest --targets {path} ran {len(docs) - len(not_run)} of its {n} targets: "
                             f"{one_line('; '.join(not_run) or o.err)}")
        return o, {"cases": report["summary"]["cases"], "failed": report["summary"]["failed"],
                   "cpu": o.cpu, "machine_cpu": o.machine_cpu}
    return thunk


def remove_dirs(bench, dirs):
    """Removes the targets' directories from the server, with whatever a run left in them,
    and their parent. It also runs on the way out of a failed or interrupted run, so what
    cannot be removed is said, not raised (the server's own files go with it anyway)."""
    def xrdfs(*words):
        try:
            return bench.runner.run([bench.xrdfs, bench.server.url, *words], 30)
        except BenchError:
            return None
    left = []
    for d in dirs + ([os.path.dirname(dirs[0])] if dirs else []):
        o = xrdfs("rmdir", "/" + d)
        if o and o.status == 0:
            continue
        listing = xrdfs("ls", "/" + d)
        for entry in (listing.out.split() if listing and listing.status == 0 else []):
            xrdfs("rm", entry)
        o = xrdfs("rmdir", "/" + d)
        if not o or o.status != 0:
            left.append(d)
    if left:
        print(f"bench: could not remove {', '.join(left)} from the server (it goes when the server stops)",
              file=sys.stderr)


# ---------------------------------------------------------------------------------------
# Section "explore".

# kest explore on the bench's server, with these seeds. Seed 5 is one where the last kind
# of finding the plain server shows (fstat-after-empty-pwrite) comes late, after about
# 1,000 operations, so that its shrinking is that of a finding met deep into a run: its
# run is the one whose findings and shrinking the section shows.
EXPLORE_SEEDS = range(1, 6)
EXPLORE_SEED = 5
EXPLORE_OPS = 3000
# Faults planted in the driver's calls through the call tracer (KEST_FAULTS), each on its
# own: the last 4 KiB of every write of 64 KiB or more written as zeros; a byte of every
# write flipped, and half of every write dropped, once a megabyte has been written.
EXPLORE_FAULTS = ["Pwrite=zerotail", "Pwrite=flip/bytes=1048576", "Pwrite=half/bytes=1048576"]
# The sequences the driver and the bare loop both run: drawn by kest's own generator from
# these seeds, as long as kest explore draws them, without the kinds the run found (a
# sequence that meets a finding would end the driver early and not the loop).
EXPLORE_SEQUENCES = range(1, 11)
EXPLORE_LENGTH = 100
# Hand-written sequences that grow the file to the size drawn sequences keep below
# (drawnFileLimit in suite/explore/generate.hh) and to the largest the model holds
# (fileCap in kestexplore/ops.hh), in 1 MiB writes, each then read back whole.
MIB = 1 << 20
EXPLORE_GROWTH = [40 * MIB, 64 * MIB]
EXPLORE_MEMORY_RUNS = 3


def explore(bench):
    """kest explore on the bench's server: with each seed and no fault, its run (its rate
    of exploring, the kinds it found) and in the same minute the bare loop
    (`kest-bench-loop explore`) on the same operations; with each planted fault and each
    seed, what it found and how soon. Then the driver (kestexplore) against the bare loop
    on the same sequences, in turn; then both on sequences that grow the file to 40 and
    64 MiB, for peak memory."""
    bench.say(f"kest explore --ops {EXPLORE_OPS} with seeds {EXPLORE_SEEDS.start} to {EXPLORE_SEEDS.stop - 1}, "
              f"healthy and with {len(EXPLORE_FAULTS)} planted faults, then kestexplore against a bare loop")
    directory = "bench/explore"
    bench.run([bench.xrdfs, bench.server.url, "mkdir", "-p", "/" + directory])
    dir_url = bench.server.file(directory) + "/"
    door_url = dir_url.replace("root://", "root://kestdoor@", 1)  # another client, as kest's second door
    healthy = []
    show = bench.progress("kest explore and the bare loop, healthy")
    for i, seed in enumerate(EXPLORE_SEEDS):
        run = explore_run(bench, dir_url, seed)
        run["loop"] = loop_run(bench, seed, run, dir_url, door_url)
        healthy.append(run)
        show(i + 1, len(EXPLORE_SEEDS))
    faults = {}
    show = bench.progress("kest explore with planted faults")
    for i, fault in enumerate(EXPLORE_FAULTS):
        faults[fault] = [explore_run(bench, dir_url, seed, fault) for seed in EXPLORE_SEEDS]
        show(i + 1, len(EXPLORE_FAULTS))
    run = next(r for r in healthy if r["seed"] == EXPLORE_SEED)
    found = {f["kind"] for f in run["findings"]}
    sequences = []
    for seed in EXPLORE_SEQUENCES:
        path = os.path.join(bench.tmp, f"sequence-{seed}")
        text = bench.run([os.path.join(bench.bin, "kest-bench-loop"), "draw", str(seed), str(EXPLORE_LENGTH),
                          *sorted(found)]).out
        with open(path, "w") as f:
            f.write(text)
        sequences.append(path)
    url = bench.server.file(f"{directory}/sequence")
    door = url.replace("root://", "root://kestdoor@", 1)
    rounds = []
    show = bench.progress("kestexplore and the bare loop")
    for i in range(bench.args.warmup + bench.args.runs):
        one = {"driver": [], "loop": []}
        for path in sequences:
            one["driver"].append(driver_run(bench, "kestexplore", path, url, door))
            one["loop"].append(driver_run(bench, "kest-bench-loop", path, url, door))
        if i >= bench.args.warmup:
            rounds.append(one)
        show(i + 1, bench.args.warmup + bench.args.runs)
    memory = {}
    for size in EXPLORE_GROWTH:
        path = os.path.join(bench.tmp, f"grow-{size}")
        with open(path, "w") as f:
            f.write("open create\n" + "".join(f"pwrite {MIB} @ {at}\n" for at in range(0, size, MIB)) +
                    "fstat -> size\nclose\n")
        memory[size] = {name: [driver_run(bench, name, path, url, door)
                               for _ in range(EXPLORE_MEMORY_RUNS)] for name in ("kestexplore", "kest-bench-loop")}
    bench.run([bench.xrdfs, bench.server.url, "rm", f"/{directory}/sequence"])
    bench.results["explore"] = {"run": run, "found": found, "healthy": healthy, "faults": faults, "rounds": rounds,
                                "memory": memory, "sequences": len(sequences), "seed": EXPLORE_SEED,
                                "ops": EXPLORE_OPS, "memory_runs": EXPLORE_MEMORY_RUNS}


def explore_run(bench, dir_url, seed, fault=None):
    """Runs kest explore with `seed` on a directory of the server, with `fault` planted
    (KEST_FAULTS) or none, and returns what its JSON report says: its operations and its
    time exploring (shrinking apart), the share of the driver's time in the calls, and
    each finding's verdict (FAIL: beyond the shipped profile), position and shrinking."""
    saved = os.path.join(bench.tmp, "reproducers")
    os.makedirs(saved, exist_ok=True)
    argv = [os.path.join(bench.bin, "kest"), "explore", "--seed", str(seed), "--ops", str(EXPLORE_OPS),
            "--reproducers", saved, "--json", dir_url]
    o = bench.runner.run(argv, 600, env={"KEST_FAULTS": fault} if fault else None)
    if o.status not in (0, 1):
        checked(o, argv)
    try:
        report = json.loads(o.out)
        summary_json = report["explore"]
    except (json.JSONDecodeError, KeyError):
        raise BenchError(f"kest explore printed no JSON report: {one_line(o.err)}")
    cases = report["cases"]
    summary = next((c for c in cases if c["name"] == "explored"), None)
    share = re.search(r"(\d+) % of the driver's time in the calls", summary["what"] if summary else "")
    if not share:
        raise BenchError(f"kest explore's report has no summary of its operations: {one_line(o.out)}")
    findings = []
    for c in cases:
        if c["name"] == "explored":
            continue
        text = " ".join(c.get("reasons", []))
        at = re.search(r"found after (\d+) operations", text)
        replays = re.search(r"shortest reproducer, (\d+) operations \((\d+) replays\)", text)
        if not at or not replays:
            raise BenchError(f"kest explore's finding {c['name']} says nothing of its shrinking: {one_line(text)}")
        findings.append({"kind": c["name"], "verdict": c["verdict"], "at": int(at.group(1)),
                         "length": int(replays.group(1)), "replays": int(replays.group(2)), "seconds": c["seconds"]})
    return {"seed": seed, "fault": fault, "seconds": o.seconds, "ops": summary_json["operations"],
            "sequences": summary_json["sequences"], "exploring": summary_json["exploring_seconds"],
            "share": int(share.group(1)) / 100, "findings": findings}


def loop_run(bench, seed, run, dir_url, door_url):
    """The bare loop on the operations `run` explored: the same seed's sequences on the
    same files, each kind `run` found ending its sequence where kest's run ended it.
    Returns its operations and its time, its first call to its last."""
    ahead = [f"{f['kind']}@{f['at']}" for f in run["findings"]]
    argv = [os.path.join(bench.bin, "kest-bench-loop"), "explore", str(seed), str(EXPLORE_OPS),
            str(EXPLORE_LENGTH), dir_url, door_url, *ahead]
    o = bench.run(argv)
    ran = [line.split() for line in o.out.splitlines() if line.startswith("ran")]
    if not ran or len(ran[-1]) != 4:
        raise BenchError(f"kest-bench-loop explore {seed}: no `ran` line: {one_line(o.out + o.err)}")
    return {"ops": int(ran[-1][1]), "seconds": float(ran[-1][2]), "sequences": int(ran[-1][3])}


def driver_run(bench, program, sequence, url, door):
    """Runs the driver or the bare loop on a sequence file and returns its wall time (spawn
    to reap), peak memory, and what its `ran` line says: operations, time in the calls (the
    driver's), time in all."""
    argv = [os.path.join(bench.bin, program), url, door]
    o = bench.run(argv, stdin_path=sequence)
    ran = [line.split("\t") for line in o.out.splitlines() if line.startswith("ran\t")]
    findings = [line for line in o.out.splitlines() if line.startswith("finding\t")]
    if not ran or findings:
        raise BenchError(f"{program} on {os.path.basename(sequence)}: " +
                         (f"a finding, which ends the driver early: {one_line(findings[0])}" if findings
                          else f"no `ran` line: {one_line(o.out + o.err)}"))
    f = ran[-1]
    calls, seconds = (float(f[2]), float(f[3])) if len(f) == 4 else (None, float(f[2]))
    return {"wall": o.seconds, "maxrss": o.maxrss, "ops": int(f[1]), "calls": calls, "seconds": seconds}


# ---------------------------------------------------------------------------------------
# Section "clients".

# kest explore with this many clients at once on the bench's server, each client running
# CLIENTS_OPS operations of its own share of the seed's sequences (client 1's share is the
# seed's own, as a run alone draws it).
CLIENT_COUNTS = [1, 2, 4, 8]
CLIENTS_SEED = EXPLORE_SEED
CLIENTS_OPS = 1000


def clients(bench):
    """`kest explore --clients N` with 1, 2, 4 and 8 clients, each round beside N bare loops
    started together, each loop on the operations one client ran (its share's sequences on
    files of its own, each kind that client found ending its sequence where the client's
    ended); kest and the loops in turn, `--clients-runs` rounds. While kest runs, the peak
    memory of kest and of each of its drivers is sampled from /proc."""
    counts = CLIENT_COUNTS
    bench.say(f"kest explore --clients N --ops {CLIENTS_OPS} with {', '.join(map(str, counts))} clients, "
              f"each beside N bare loops at once")
    directory = "bench/clients"
    bench.run([bench.xrdfs, bench.server.url, "mkdir", "-p", "/" + directory])
    dir_url = bench.server.file(directory) + "/"
    door_url = dir_url.replace("root://", "root://kestdoor@", 1)
    rounds = []
    total = bench.args.warmup + bench.args.clients_runs
    show = bench.progress("kest explore --clients and the bare loops")
    for i in range(total):
        one = {}
        for n in counts:
            run = clients_run(bench, dir_url, n)
            run["loops"] = loops_run(bench, run, dir_url, door_url)
            one[n] = run
        if i >= bench.args.warmup:
            rounds.append(one)
        show(i + 1, total)
    bench.results["clients"] = {"counts": counts, "ops": CLIENTS_OPS, "seed": CLIENTS_SEED, "rounds": rounds}


# A finding's origin in its case's reasons: after how many operations, and by which client
# (none named: the run alone, client 1).
FOUND_AFTER = re.compile(r"found after (\d+) operations \(seed \d+(?:, client (\d+)/\d+)?")


def clients_run(bench, dir_url, n):
    """Runs `kest explore --clients N` and returns what its JSON report says (its
    operations, its exploring time, each client's share of the operations and where each
    kind it found was met) with the peak memory of kest and of its drivers."""
    saved = os.path.join(bench.tmp, "reproducers")
    os.makedirs(saved, exist_ok=True)
    argv = [os.path.join(bench.bin, "kest"), "explore", "--clients", str(n), "--seed", str(CLIENTS_SEED),
            "--ops", str(CLIENTS_OPS), "--reproducers", saved, "--json", dir_url]
    peaks = TreePeaks()
    o = bench.runner.run(argv, 600, peaks=peaks)
    if o.status not in (0, 1):
        checked(o, argv)
    try:
        report = json.loads(o.out)
        x = report["explore"]
    except (json.JSONDecodeError, KeyError):
        raise BenchError(f"kest explore --clients {n} printed no JSON report: {one_line(o.err or o.out)}")
    cases = report["cases"]
    summary = next((c for c in cases if c["name"] == "explored"), None)
    # One client: "the driver's time"; several: "the drivers' time".
    share = re.search(r"(\d+) % of the driver(?:'s|s') time in the calls", summary["what"] if summary else "")
    if not share:
        raise BenchError(f"kest explore --clients {n}: its report has no summary of its operations: "
                         f"{one_line(o.out)}")
    shares = {s["client"]: s for s in x.get("shares", [])}
    if n == 1:
        shares = {1: {"client": 1, "operations": x["operations"], "sequences": x["sequences"],
                      "found": sorted(c["name"] for c in cases if c["name"] != "explored")}}
    if sorted(shares) != list(range(1, n + 1)):
        raise BenchError(f"kest explore --clients {n} reported the shares of clients "
                         f"{', '.join(map(str, sorted(shares))) or 'none'}")
    found = {k: [] for k in shares}
    for c in cases:
        if c["name"] == "explored":
            continue
        for reason in c.get("reasons", []):
            m = FOUND_AFTER.match(reason)
            if m:
                found[int(m.group(2) or 1)].append((c["name"], int(m.group(1))))
    for k, s in shares.items():
        if {kind for kind, _ in found[k]} != set(s["found"]):
            raise BenchError(f"kest explore --clients {n}: client {k} found {', '.join(s['found']) or 'nothing'}, "
                             f"but its cases say where only of {', '.join(kind for kind, _ in found[k]) or 'none'}")
    kest_own = peaks.of("kest", level=1)
    return {"clients": n, "seconds": o.seconds, "ops": x["operations"], "sequences": x["sequences"],
            "exploring": x["exploring_seconds"], "share": int(share.group(1)) / 100,
            "shared_rounds": x.get("shared_rounds", 0),
            "machine_cpu": o.machine_cpu, "maxrss": o.maxrss,
            "shares": {k: {"ops": s["operations"], "sequences": s["sequences"], "found": found[k]}
                       for k, s in shares.items()},
            "kest_peak": max(kest_own) if kest_own else None, "driver_peaks": peaks.of("kestexplore", level=2)}


def loops_run(bench, run, dir_url, door_url):
    """N bare loops started together, loop K on the operations client K of `run` ran: its
    share's sequences (`kest-bench-loop explore SEED/K`), each kind it found ending its
    sequence where the client's run ended it. Returns each loop's operations, time (its
    first call to its last), sequences, wall time and peak memory."""
    loop = os.path.join(bench.bin, "kest-bench-loop")
    argvs = [[loop, "explore", f"{CLIENTS_SEED}/{k}", str(CLIENTS_OPS), str(EXPLORE_LENGTH), dir_url, door_url,
              *[f"{kind}@{at}" for kind, at in s["found"]]]
             for k, s in sorted(run["shares"].items())]
    outs = bench.runner.run_together(argvs, bench.args.timeout)
    loops = []
    for argv, o in zip(argvs, outs):
        checked(o, argv)
        ran = [line.split() for line in o.out.splitlines() if line.startswith("ran")]
        if not ran or len(ran[-1]) != 4:
            raise BenchError(f"kest-bench-loop explore {argv[2]}: no `ran` line: {one_line(o.out + o.err)}")
        loops.append({"ops": int(ran[-1][1]), "seconds": float(ran[-1][2]), "sequences": int(ran[-1][3]),
                      "wall": o.seconds, "maxrss": o.maxrss})
    return {"each": loops, "machine_cpu": outs[0].machine_cpu}


# ---------------------------------------------------------------------------------------
# Section "logs".

LOG_BYTES = 64 * MIB


def logs(bench):
    """kest's reading of a server's log against `grep -E -i` with the same patterns: both
    whole processes on the same file, the bench server's own log (after a kest run on it,
    and whatever the sections before left) repeated to 64 MiB."""
    bench.say("kest's reading of a server log against grep -E")
    if not bench.server.log or not os.path.exists(bench.server.log):
        raise BenchError("the benchmark's server names no log (kest-testserver's state has no log=)")
    directory = "bench/logs"
    bench.run([bench.xrdfs, bench.server.url, "mkdir", "-p", "/" + directory])
    o = bench.runner.run([os.path.join(bench.bin, "kest"), bench.server.file(directory) + "/"], 600)
    if o.status not in (0, 1):
        checked(o, ["kest", bench.server.file(directory) + "/"])
    with open(bench.server.log, "rb") as f:
        lines = f.read()
    if not lines.endswith(b"\n"):
        lines = lines[:lines.rfind(b"\n") + 1]
    path = os.path.join(bench.tmp, "server.log")
    with open(path, "wb") as f:
        for _ in range(LOG_BYTES // max(len(lines), 1) + 1):
            f.write(lines)
    size = os.path.getsize(path)
    patterns = os.path.join(bench.tmp, "patterns")
    with open(patterns, "w") as f:
        f.write(bench.run([os.path.join(bench.bin, "kest-bench-log"), "patterns"]).out)
    kest_argv = [os.path.join(bench.bin, "kest-bench-log"), "read", path]
    # grep on bytes, as kest reads them: in the C locale (in a UTF-8 one it is several times slower).
    grep_argv = [which("env"), "LC_ALL=C", which("grep"), "-E", "-i", "-c", "-f", patterns, path]

    def kest_thunk():
        o = bench.run(kest_argv)
        f = o.out.split()
        return o, {"lines": int(f[2]), "kept": int(f[3])}

    def grep_thunk():
        o = bench.runner.run(grep_argv, bench.args.timeout)
        if o.status not in (0, 1):  # 1: no line matched
            checked(o, grep_argv)
        return o, {"matched": int(o.out.strip() or 0)}

    pairs = alternate([("kest", kest_thunk), ("grep", grep_thunk)], bench.args.runs, bench.args.warmup,
                      bench.progress("log reading"))
    bench.results["logs"] = {"pairs": pairs, "bytes": size, "source": len(lines)}


# ---------------------------------------------------------------------------------------
# Section "faults".

# What a fault run costs: `kest --faults --matrix --only kestexplore` (every fault case on
# every configuration that can suffer it, each configuration's servers started as kest makes
# faults to them) against `kest --matrix --only kestexplore`, the same servers brought up and
# stopped with no case run, and against `xrdcp` of the same 64 KiB that most fault cases
# write, with the client bounds kest sets while faults are made.
def faults(bench):
    bench.say("kest --faults --matrix: the fault cases of every configuration")
    restarts = []

    def run(extra):
        def thunk():
            o, report = kest_report(bench, extra, restarts)
            cases = {}
            for t in report.get("targets") or [report]:
                for c in t.get("cases", []):
                    cases.setdefault(c["name"], {})[t.get("name", "")] = {"seconds": c["seconds"],
                                                                          "verdict": c["verdict"]}
            return o, {"cases": cases, "cpu": o.cpu}
        return thunk

    source = bench.local_file(64 << 10)
    bounds = {"XRD_REQUESTTIMEOUT": "10", "XRD_STREAMTIMEOUT": "10", "XRD_TIMEOUTRESOLUTION": "1",
              "XRD_CONNECTIONWINDOW": "2", "XRD_CONNECTIONRETRY": "2", "XRD_STREAMERRORWINDOW": "2"}
    copy = [bench.xrdcp, "-s", "-f", source, bench.server.file("bench/fault-floor")]

    def stock():
        return checked(bench.runner.run(copy, bench.args.timeout, env=bounds), copy), None
    commands = [("faults", run(["--faults", "--matrix", "--only", "kestexplore"])),
                ("bring-up", run(["--matrix", "--only", "kestexplore"])), ("xrdcp", stock)]
    runs = alternate(commands, bench.args.faults_runs, bench.args.warmup, bench.progress("faults"))
    bench.results["faults"] = {"runs": runs, "restarts": restarts}


# The sections in the order they run, by the names --only takes.
SECTIONS = [("stat", stat), ("bulk", bulk_vs_xrdcp), ("suite", suite), ("growth", growth), ("matrix", matrix),
            ("targets", many_targets), ("explore", explore), ("logs", logs), ("clients", clients),
            ("faults", faults)]
SECTION_NAMES = [name for name, _ in SECTIONS]
