"""The report: results.md (the machine, the targets and their verdicts, and one table or
two per section) and the chart of kestreverse as its file grows, drawn by gnuplot. It
states what was measured; why a target was missed is for the people reading it to say."""

import mmap
import os
import platform
import re
import subprocess
import time

from . import REPO, BenchError
from .probes import GROWTH_SIZES, MB, in_words
from .running import median, one_line, quartiles, read_text

# Targets: probes that move little data at most 1.05 x `xrdfs stat`; bulk writers at most
# 0.8 x xrdcp of the same bytes; the bulk writers' peak memory at most their buffer plus
# 15 MB; a --jobs 1 suite run at most 1.3 x the sum of its probe runs, a default one below
# it; a cluster run at most 2 s longer than an embedded one; the configuration matrix run at
# once at most 0.6 x its configurations run one after another; a target's time with 50
# targets at once at most 1.25 x with one alone (kest's cost a target does not grow with
# their number; one target alone already keeps two cores half busy or more, so running
# targets at once cannot be asked to win much on such a machine).
TARGET_SMALL = 1.05
TARGET_BULK = 0.8
TARGET_MEMORY_OVER = 15 * MB
TARGET_SUITE_JOBS1 = 1.3
TARGET_CLUSTER_EXTRA = 2.0
TARGET_MATRIX = 0.6
TARGET_PER_TARGET = 1.25
TARGET_TARGETS_MEMORY = 2.0
# kest reads a server's log at least half as fast as grep -E with the same patterns.
TARGET_LOG_SPEED = 0.5
# A fault run of the whole matrix, every fault case of every configuration: a few minutes.
TARGET_FAULTS_MATRIX = 180.0


def ms(s):
    return f"{s * 1000:.1f} ms"


def secs(s):
    return f"{s:.2f} s"


def mbytes(b):
    return f"{b / MB:.1f} MB"


def verdict(ok):
    return "met" if ok else "**missed**"


def machine():
    model = "unknown processor"
    for line in read_text("/proc/cpuinfo").splitlines():
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    mem = re.search(r"MemTotal:\s+(\d+) kB", read_text("/proc/meminfo"))
    osname = re.search(r'PRETTY_NAME="([^"]*)"', read_text("/etc/os-release"))
    xrd = quick(["xrootd", "-v"])
    cxx = quick(["c++", "--version"])
    rev = quick(["git", "-C", REPO, "rev-parse", "--short", "HEAD"])
    dirty = quick(["git", "-C", REPO, "status", "--porcelain", "--untracked-files=no"])
    return {
        "cpu": f"{model}, {os.cpu_count()} cores",
        "memory": f"{int(mem.group(1)) / 1024 / 1024:.0f} GiB" if mem else "unknown",
        "os": f"{osname.group(1) if osname else platform.system()}, Linux {platform.release()}",
        "xrootd": (xrd.stdout + xrd.stderr).strip().splitlines()[0] if (xrd.stdout + xrd.stderr).strip() else "?",
        "compiler": cxx.stdout.splitlines()[0] if cxx.stdout else "?",
        "commit": (rev.stdout.strip() or "not a git checkout") +
                  (" with uncommitted changes" if dirty.stdout.strip() else ""),
        "first_touch": first_touch(),
    }


def quick(argv):
    """What a short command prints, for describing the machine; within 60 s, or nothing."""
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(argv, None, "", "")


# The new memory first_touch writes: as much as the bulk writers' buffers.
NEW_MEMORY = 10 * MB


def first_touch():
    """Median times to write one byte in every 4 KiB page of 10 MB of new memory, and of
    the same memory again: what this machine charges for memory a program touches first."""
    fresh, again = [], []
    for _ in range(15):
        started = time.perf_counter()
        buf = mmap.mmap(-1, NEW_MEMORY)  # anonymous: mapped, no page touched yet
        for i in range(0, NEW_MEMORY, 4096):
            buf[i] = 1
        fresh.append(time.perf_counter() - started)
        started = time.perf_counter()
        for i in range(0, NEW_MEMORY, 4096):
            buf[i] = 2
        again.append(time.perf_counter() - started)
        buf.close()
    return median(fresh), median(again)


def byte_sizes(sizes):
    """Sizes in bytes, the same ones once: "10,000,000", or "9,000,000 or 10,000,000"."""
    return " or ".join(f"{s:,}" for s in sorted(set(sizes)))


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------
# The tables of results.md, in its order. Each function writes one table of a section (when
# that section ran) with its heading and text into the Draft, and the verdicts of its targets.

class Draft:
    """What the table functions write into: the text of each, in order, and each target's
    verdict; and what they read: the results, the options, the probes."""

    def __init__(self, bench, args, chart_name):
        self.r = bench.results
        self.args = args
        self.probes = bench.probes
        self.rows = bench.rows
        self.bulk = bench.bulk
        self.restarts = bench.restarts
        self.chart_name = chart_name
        self.texts = []
        self.verdicts = []


def stat_table(d):
    if "stat" not in d.r:
        return
    rows = []
    for probe in d.probes:
        p = d.r["stat"][probe]
        ratio = p.ratio(probe, "xrdfs stat")
        lo, hi = p.pair_ratio_iqr(probe, "xrdfs stat")
        small = probe not in d.bulk
        target = f"≤ {TARGET_SMALL}" if small else "(moves 10-20 MB: see below)"
        ok = ratio <= TARGET_SMALL if small else None
        if small:
            d.verdicts.append((f"{probe} ≤ {TARGET_SMALL} x xrdfs stat", ok))
        rows.append([f"`{probe}`", d.rows[probe]["moves"], ms(p.med(probe)), ms(p.med("xrdfs stat")),
                     f"{ratio:.3f}", f"{lo:.2f}–{hi:.2f}", target, "" if ok is None else verdict(ok)])
    p = d.r["stat"]["no URL"]
    lo, hi = p.pair_ratio_iqr("kesthead", "xrdfs stat")
    rows.append(["`kesthead` without a URL", "no call: the process and the client library's start-up and "
                 "teardown alone", ms(p.med("kesthead")), ms(p.med("xrdfs stat")),
                 f"{p.ratio('kesthead', 'xrdfs stat'):.3f}", f"{lo:.2f}–{hi:.2f}", "", ""])
    d.texts.append(f"## 1. Each probe against `xrdfs URL stat PATH`\n\n"
                   f"Medians of {d.args.probe_runs} alternating pairs after {d.args.warmup} warm-up round(s); "
                   f"the stat asks for the same file the probe works on.\n\n" +
                   table(["probe", "what it does", "probe", "xrdfs stat", "ratio of medians",
                          "pair ratios, middle half", "target", ""], rows))


def breakdown_table(d):
    if "stat" not in d.r:
        return
    rows = []
    for probe in d.probes:
        runs = d.r["breakdown"][probe]
        walls = [w for w, _ in runs]
        calls = [[c for c in cs if c[0] != "XrdPosixXrootd"] for _, cs in runs]
        first = [cs[0][1] if cs else 0.0 for cs in calls]
        rest = [sum(t for _, t in cs[1:]) for cs in calls]
        outside = [w - sum(t for _, t in cs) for w, cs in zip(walls, calls)]
        names = " ".join(c[0] for c in calls[0]) if calls else ""
        names = re.sub(r"(Pread )+", "Pread... ", names + " ").strip()
        rows.append([f"`{probe}`", ms(median(walls)), ms(median(first)), ms(median(rest)), ms(median(outside)),
                     f"{median(outside) / median(walls) * 100:.0f}%", names])
    d.texts.append(f"### Where a probe's time goes\n\n"
                   f"{d.args.runs} runs of each probe with kest's call tracer (`libkesttrace.so`) preloaded, which "
                   "records every call into the POSIX layer with its duration (the tracer adds a little to each "
                   "run). The first call opens the connection and logs in; what lies outside the calls is the "
                   "process itself: loading and starting the client library, and its teardown at exit. "
                   "Medians.\n\n" +
                   table(["probe", "run", "first call", "the other calls", "outside the calls", "share outside",
                          "calls"], rows))


def bulk_table(d):
    if "bulk" not in d.r:
        return
    rows = []
    for probe, size in d.bulk.items():
        p = d.r["bulk"][probe]
        ratio = p.ratio(probe, "xrdcp")
        lo, hi = p.pair_ratio_iqr(probe, "xrdcp")
        ok = ratio <= TARGET_BULK
        d.verdicts.append((f"{probe} ≤ {TARGET_BULK} x xrdcp", ok))
        rows.append([f"`{probe}`", f"{size:,} B", ms(p.med(probe)), ms(p.med("xrdcp")), f"{ratio:.3f}",
                     f"{lo:.2f}–{hi:.2f}", f"≤ {TARGET_BULK}", verdict(ok)])
    d.texts.append(f"## 2. {in_words(d.bulk)} against `xrdcp` of the same bytes\n\n"
                   f"`xrdcp -s -f LOCALFILE URL` copies a file of as many bytes as the probe writes "
                   f"(from the page cache) to the same server. Medians of {d.args.runs} alternating pairs.\n\n" +
                   table(["probe", "bytes written", "probe", "xrdcp", "ratio of medians",
                          "pair ratios, middle half", "target", ""], rows))


def memory_table(d):
    r = d.r
    if "stat" not in r:
        return
    rows = []
    for probe in d.probes:
        bulk = probe in d.bulk
        rss = r["stat"][probe].maxrss[probe] + (r["bulk"][probe].maxrss[probe] if "bulk" in r and bulk
                                                else [])
        peak = max(rss)
        target = d.rows[probe]["buffer"] + TARGET_MEMORY_OVER
        limit = f"≤ {mbytes(target)}" if bulk else ""
        ok = peak <= target if bulk else None
        if bulk:
            d.verdicts.append((f"{probe} peak memory ≤ buffer + 15 MB", ok))
        rows.append([f"`{probe}`", mbytes(median(rss)), mbytes(peak), len(rss), limit,
                     "" if ok is None else verdict(ok)])
    first_bulk = next(iter(d.bulk))
    for name, samples in (("`xrdfs stat`", r["stat"]["kesthead"].maxrss["xrdfs stat"]),
                          (f"`xrdcp` of {d.bulk[first_bulk]:,} B",
                           r["bulk"][first_bulk].maxrss["xrdcp"] if "bulk" in r else [])):
        if not samples:
            continue
        rows.append([name + " (for comparison)", mbytes(median(samples)), mbytes(max(samples)), len(samples), "", ""])
    d.texts.append("## 3. Peak memory of each probe\n\n"
                   "Peak resident set size from the kernel's accounting (`/usr/bin/time`'s `%M`, "
                   "which is wait4's ru_maxrss of the command alone), over every timed run of "
                   f"sections 1 and 2. 1 MB = 1,000,000 bytes; the limit for {in_words(d.bulk)} "
                   f"is their {byte_sizes(d.rows[p]['buffer'] for p in d.bulk)}-byte buffer plus 15 MB.\n\n" +
                   table(["probe", "median", "peak", "runs", "limit", ""], rows))


def suite_table(d):
    if "suite" not in d.r:
        return
    s = d.r["suite"]
    jobs1, default, cluster = (s.med(k) for k in ("jobs1", "default", "cluster"))
    sum1 = median([e["probe_sum"] for e in s.extra["jobs1"]])
    sum_default = median([e["probe_sum"] for e in s.extra["default"]])
    cases1 = median([e["cases_seconds"] for e in s.extra["jobs1"]])
    cases_default = median([e["cases_seconds"] for e in s.extra["default"]])
    cases_cluster = median([e["cases_seconds"] for e in s.extra["cluster"]])
    failed = sum(e["failed"] for k in s.names for e in s.extra[k])
    ok1 = jobs1 <= TARGET_SUITE_JOBS1 * sum1
    okd = default < sum1
    okc = cluster - default <= TARGET_CLUSTER_EXTRA
    d.verdicts += [(f"kest --jobs 1 ≤ {TARGET_SUITE_JOBS1} x the sum of its probe runs", ok1),
                   ("kest (default jobs) < that sum", okd),
                   (f"kest --cluster ≤ embedded kest + {TARGET_CLUSTER_EXTRA:.0f} s", okc)]
    rows = [
        ["`kest --jobs 1` (whole command)", secs(jobs1), "sum of its 30 probe runs' own wall times", secs(sum1),
         f"{jobs1 / sum1:.3f}", f"≤ {TARGET_SUITE_JOBS1}", verdict(ok1)],
        ["`kest --jobs 1`, the cases alone (JSON `seconds`)", secs(cases1), "the same sum", secs(sum1),
         f"{cases1 / sum1:.3f}", "", ""],
        [f"`kest` (default jobs: {os.cpu_count()}, whole command)", secs(default),
         "the sum of the `--jobs 1` run's probe runs", secs(sum1), f"{default / sum1:.3f}", "< 1", verdict(okd)],
        ["`kest`, the cases alone", secs(cases_default), "the sum of its own probe runs (run in parallel)",
         secs(sum_default), f"{cases_default / sum_default:.3f}", "", ""],
        ["`kest --cluster` (whole command, bring-up included)", secs(cluster), "`kest` (embedded, default jobs)",
         secs(default), f"+{cluster - default:.2f} s", f"≤ +{TARGET_CLUSTER_EXTRA:.0f} s", verdict(okc)],
        ["`kest --cluster`, the cases alone", secs(cases_cluster), "`kest`, the cases alone", secs(cases_default),
         f"+{cases_cluster - cases_default:.2f} s", "", ""],
        ["`kest --cluster` outside the cases: bring-up, stop", secs(cluster - cases_cluster),
         "`kest` outside the cases", secs(default - cases_default),
         f"+{(cluster - cases_cluster) - (default - cases_default):.2f} s", "", ""],
    ]
    d.texts.append(f"## 4. Whole suite runs\n\n"
                   f"`kest --json --jobs 1`, `kest --json` and `kest --json --cluster` in turn, {d.args.runs} rounds "
                   f"after {d.args.warmup} warm-up round(s); each starts (and stops) its own embedded server or "
                   "cluster. \"Whole command\" is the wall time of the kest process; \"the cases alone\" is the "
                   "report's `seconds` (from the first case's start to the last one's end, without bring-up and "
                   "teardown); a probe run's own wall time is its `probe_seconds`. All medians. "
                   f"Failed cases over all these runs: {failed}. " +
                   (f"Runs that could not start their server or cluster and were run again: {len(d.restarts)} "
                    f"({'; '.join(d.restarts[:3])})." if d.restarts else
                    "Every run started its server or cluster at the first try.") +
                   " The cluster's manager (cmsd) redirects nobody until its start-up delay has passed, and "
                   "answers a lookup for a file that does not exist yet only after its lookup delay: kest sets "
                   "both to 1 s (`cms.delay startup 1 lookup 1`), the least cmsd takes (with 0 it refuses to "
                   "start: \"invalid delay option 0 may not be less than 1\").\n\n" +
                   table(["A", "A median", "B", "B median", "A / B", "target", ""], rows))


def suite_own_time_table(d):
    if "suite" not in d.r:
        return
    s = d.r["suite"]
    own = s.extra["jobs1"]
    outside = median([o - e["cases_seconds"] for o, e in zip(s.seconds["jobs1"], own)])
    per_case = median([sum(e["own"].values()) for e in own])
    names = sorted(own[0]["own"], key=lambda c: -median([e["own"][c] for e in own]))
    rows = [["outside the cases: kest's start-up, the embedded server's bring-up and stop, removing the files, "
             "teardown", secs(outside)],
            ["inside the cases, beside the probe runs: preparing files before and checking them after, all "
             "30 cases", secs(per_case)]]
    rows += [[f"of which `{c}`", secs(median([e["own"][c] for e in own]))] for c in names[:4]]
    d.texts.append("### Where `kest --jobs 1` spends its own time\n\n"
                   "The whole command's wall time less the sum of its probe runs, split by the JSON report's "
                   "`seconds` (the cases) and each case's `seconds` less its `probe_seconds`. Medians.\n\n" +
                   table(["part", "median"], rows))


def growth_table(d):
    if "growth" not in d.r:
        return
    rows = []
    for size in GROWTH_SIZES:
        g = d.r["growth"][size]
        rows.append([f"{size // MB} MB", f"{size // 8192:,}", secs(g.med("kestreverse")), secs(g.med("xrdcp")),
                     secs(g.med("xrdfs cat")), f"{g.ratio('kestreverse', 'xrdcp'):.2f}",
                     f"{g.ratio('kestreverse', 'xrdfs cat'):.2f}",
                     f"{g.med('kestreverse') / (size // 8192) * 1e6:.0f} µs"])
    d.texts.append(f"## 5. kestreverse as its file grows\n\n"
                   f"kestreverse reads the file in 8192-byte chunks from the end, each read waiting for its "
                   f"answer; the stock clients read the whole file front to back: `xrdcp -s -f URL /dev/null` "
                   f"and `xrdfs URL cat PATH` (its output to /dev/null). Medians of {d.args.runs} rounds, the three "
                   f"in turn.\n\n" +
                   table(["file", "kestreverse reads", "kestreverse", "xrdcp", "xrdfs cat", "kestreverse / xrdcp",
                          "kestreverse / xrdfs cat", "kestreverse per read"], rows) +
                   (f"\n\n![kestreverse as its file grows]({d.chart_name})" if d.chart_name else ""))


def matrix_numbers(m):
    """The medians the matrix's tables share: of `kest --matrix`
    (wall, CPU time of kest's tree, the machine's busy CPU time, its longest configuration's
    rounds) and the sums of the same over the configurations run alone."""
    p, configs = m["runs"], m["configs"]
    cores = os.cpu_count()

    def med(name, key):
        return median([e[key] for e in p.extra[name]])
    total = [sum(p.seconds[c][i] for c in configs) for i in range(len(p.seconds["--matrix"]))]
    n = {"configs": configs, "cores": cores, "wall": p.med("--matrix"), "cpu": med("--matrix", "cpu"),
         "machine": med("--matrix", "machine_cpu"),
         "rounds_max": median([max(e["rounds"].values()) for e in p.extra["--matrix"]]),
         "sum": sum(p.med(c) for c in configs), "cpu_sum": sum(med(c, "cpu") for c in configs),
         "machine_sum": sum(med(c, "machine_cpu") for c in configs),
         "rounds_sum": sum(median([e["rounds"][c] for e in p.extra[c]]) for c in configs),
         "iqr": quartiles([w / t for w, t in zip(p.seconds["--matrix"], total)])}
    n["ratio"] = n["wall"] / n["sum"]
    n["machine_share"] = n["machine"] / (n["wall"] * cores)
    n["idle_alone"] = max(0.0, 1 - n["cpu_sum"] / (n["sum"] * cores))
    return n


def matrix_bringup_table(d):
    if "matrix" not in d.r:
        return
    m = d.r["matrix"]
    p = m["runs"]
    floor = p.med("--list-configs")
    rows = []
    for c in m["configs"]:
        outside = [w - e["rounds"][c] for w, e in zip(p.seconds[c], p.extra[c])]
        lo, hi = quartiles(outside)
        rows.append([f"`{c}`", secs(p.med(c)), secs(median([e["rounds"][c] for e in p.extra[c]])),
                     secs(median(outside)), f"{lo:.2f}–{hi:.2f} s", secs(median(outside) - floor)])
    rows.append(["`kest --list-configs` (no server: kest's own start and exit)", secs(floor), "", "", "", ""])
    restarts = m["restarts"]
    d.texts.append(
        f"## 6. The configuration matrix\n\n"
        f"`kest --matrix --json`, then `kest --list-configs`, then `kest --config NAME --json` for each of the "
        f"{len(m['configs'])} configurations `kest --list-configs` names, in turn: {d.args.matrix_runs} rounds "
        f"after {d.args.warmup} warm-up round(s). Each kest starts and stops its own servers (bring-up included "
        f"in its wall time). Some configurations fail cases by design (kest exits with status 1), which the "
        f"bench takes as a normal outcome. " +
        (f"Runs that could not start a server and were run again: {len(restarts)} ({'; '.join(restarts[:3])})."
         if restarts else "Every run started its servers at the first try.") +
        "\n\n### Bring-up of each configuration\n\n"
        "kest's own bring-up of the configuration, with its teardown and kest's own start and exit: the whole "
        "command's wall time less the `seconds` its JSON report gives for the rounds (which start once the "
        "servers are up). The last column also takes off `kest --list-configs`, kest starting and exiting with "
        "no server at all. Medians, and the middle half of the per-run values.\n\n" +
        table(["configuration", "whole command", "its rounds (JSON `seconds`)", "bring-up, teardown, kest's start",
               "middle half", "less kest's own start and exit"], rows))


def matrix_alone_table(d):
    if "matrix" not in d.r:
        return
    m = d.r["matrix"]
    p = m["runs"]
    n = matrix_numbers(m)
    rows = []
    for c in m["configs"]:
        lo, hi = quartiles(p.seconds[c])
        cpu = median([e["cpu"] for e in p.extra[c]])
        busy = median([e["machine_cpu"] for e in p.extra[c]])
        rows.append([f"`{c}`", secs(p.med(c)), f"{lo:.2f}–{hi:.2f} s", f"{cpu:.2f} s",
                     f"{cpu / p.med(c) / n['cores'] * 100:.0f}%", f"{busy / p.med(c) / n['cores'] * 100:.0f}%",
                     median([e["failed"] for e in p.extra[c]]),
                     secs(median([e["rounds"][c] for e in p.extra["--matrix"]]))])
    rows.append(["sum", secs(n["sum"]), "", f"{n['cpu_sum']:.2f} s",
                 f"{(1 - n['idle_alone']) * 100:.0f}%", f"{n['machine_sum'] / n['sum'] / n['cores'] * 100:.0f}%",
                 sum(median([e["failed"] for e in p.extra[c]]) for c in m["configs"]), ""])
    d.texts.append(
        "### Each configuration alone\n\n"
        "`kest --config NAME --json`: the wall time of the whole command, bring-up included; its CPU time, user + "
        "sys of kest and of every process it ran and reaped (its servers and its probes), from wait4; the share "
        f"of the machine's {n['cores']} cores that CPU time fills over the run, and the share they were busy with "
        "anything (the machine's own count, /proc/stat); the cases it failed. The last column is, for "
        "comparison, the time of the same configuration's rounds (JSON `seconds`) inside `kest --matrix`. "
        "Medians.\n\n" +
        table(["configuration", "whole command", "middle half", "CPU time", "cores busy with it",
               "cores busy, any process", "failed cases", "its rounds inside the matrix"], rows))


def matrix_whole_table(d):
    if "matrix" not in d.r:
        return
    n = matrix_numbers(d.r["matrix"])
    ok = n["ratio"] <= TARGET_MATRIX
    d.verdicts.append((f"kest --matrix ≤ {TARGET_MATRIX} x its configurations run alone ({n['ratio']:.2f})", ok))
    lo, hi = n["iqr"]
    c = n["cores"]
    rows = [
        ["`kest --matrix` (whole command)", secs(n["wall"]), "the sum of its configurations alone (medians)",
         secs(n["sum"]), f"{n['ratio']:.3f}", f"{lo:.2f}–{hi:.2f}", f"≤ {TARGET_MATRIX}", verdict(ok)],
        ["`kest --matrix`, CPU time", f"{n['cpu']:.2f} s", "the sum of theirs", f"{n['cpu_sum']:.2f} s",
         f"{n['cpu'] / n['cpu_sum']:.3f}", "", "", ""],
        ["`kest --matrix` (whole command)", secs(n["wall"]), f"its CPU time / {c} cores: the least it can take",
         secs(n["cpu"] / c), f"{n['wall'] / (n['cpu'] / c):.3f}", "", "", ""],
        ["the machine's cores busy during `kest --matrix`, by any process", f"{n['machine']:.2f} s",
         f"{c} cores x its wall time", secs(c * n["wall"]), f"{n['machine_share']:.3f}", "", "", ""],
        ["`kest --matrix`, its longest configuration's rounds", secs(n["rounds_max"]),
         "the sum of the rounds alone", secs(n["rounds_sum"]), f"{n['rounds_max'] / n['rounds_sum']:.3f}",
         "", "", ""],
        ["`kest --matrix` outside its rounds: bring-ups, stops", secs(n["wall"] - n["rounds_max"]),
         "the sum of the same alone", secs(n["sum"] - n["rounds_sum"]),
         f"{(n['wall'] - n['rounds_max']) / (n['sum'] - n['rounds_sum']):.3f}", "", "", ""],
    ]
    d.texts.append(
        "### The whole matrix against its configurations alone\n\n"
        "`kest --matrix --json` runs every configuration at once under one limit of cases run at once; against "
        "it, the configurations run alone one after another (the sum of their medians). The middle half is of "
        "the per-round ratios (each round's matrix against the sum of the same round's runs alone). CPU time is "
        "as above; the cores' busy time is the machine's own count (/proc/stat), whatever ran. Medians.\n\n" +
        table(["A", "A median", "B", "B median", "A / B", "middle half", "target", ""], rows))


def targets_numbers(t):
    """Per count of targets: the medians of the wall time, of the CPU time of kest's tree and
    of the machine's busy time, the middle half of the wall times, the largest peak memory,
    the cases run, and the time a target with its ratio to one target's (and the middle
    half of that ratio round by round)."""
    p = t["runs"]
    one = p.med(1)
    out = {}
    for n in t["counts"]:
        wall = p.med(n)
        out[n] = {"wall": wall, "iqr": quartiles(p.seconds[n]),
                  "cpu": median([e["cpu"] for e in p.extra[n]]),
                  "machine": median([e["machine_cpu"] for e in p.extra[n]]),
                  "peak": max(p.maxrss[n]) if p.maxrss[n] else None,
                  "cases": p.extra[n][0]["cases"], "failed": sum(e["failed"] for e in p.extra[n]),
                  "per": wall / n, "ratio": wall / n / one,
                  "ratio_iqr": quartiles([w / n / w1 for w, w1 in zip(p.seconds[n], p.seconds[1])])}
    return out


def targets_table(d):
    if "targets" not in d.r:
        return
    n = targets_numbers(d.r["targets"])
    cores, most = os.cpu_count(), max(n)
    ok = n[most]["ratio"] <= TARGET_PER_TARGET
    d.verdicts.append((f"kest --targets: a target's time at {most} targets ≤ {TARGET_PER_TARGET:g} x at one "
                       f"({n[most]['ratio']:.2f})", ok))
    one = min(n)
    if n[most]["peak"] and n[one]["peak"]:
        growth = n[most]["peak"] / n[one]["peak"]
        d.verdicts.append((f"kest --targets: peak memory at {most} targets ≤ {TARGET_TARGETS_MEMORY:g} x at one "
                           f"({growth:.2f})", growth <= TARGET_TARGETS_MEMORY))
    rows = []
    for k, v in n.items():
        lo, hi = v["iqr"]
        rlo, rhi = v["ratio_iqr"]
        rows.append([k, v["cases"], secs(v["wall"]), f"{lo:.2f}–{hi:.2f} s", f"{v['cpu']:.2f} s",
                     f"{v['cpu'] / v['wall'] / cores * 100:.0f}%", f"{v['machine'] / v['wall'] / cores * 100:.0f}%",
                     mbytes(v["peak"]) if v["peak"] else "?", secs(v["per"]), f"{v['ratio']:.3f}",
                     "" if k == 1 else f"{rlo:.2f}–{rhi:.2f}",
                     "" if k != most else f"≤ {TARGET_PER_TARGET:g}", "" if k != most else verdict(ok)])
    failed = sum(v["failed"] for v in n.values())
    d.texts.append(
        f"## 7. Many targets at once\n\n"
        f"`kest --json --targets FILE` on 1, 10 and 50 directories of the bench's server, one a target (the "
        f"first N lines of one list), in turn: {d.args.targets_runs} rounds after {d.args.warmup} warm-up "
        f"round(s). Every run takes kest's default `--jobs`: with one target, the cores ({cores}); with several, "
        f"all targets share one limit of at least 4 cases a core ({4 * cores}). CPU time is user + sys of kest "
        f"and of every process it ran and reaped (its probes), from wait4; the cores' busy time is the "
        f"machine's own count (/proc/stat), whatever ran. Peak memory is `/usr/bin/time`'s `%M`, the largest "
        f"over the runs: wait4's ru_maxrss, the largest of kest and of the processes it reaped, so it is kest's "
        f"own as soon as it is above a probe's (section 3). A target's time is the median wall time over the "
        f"number of targets; its middle half is of the per-round ratios (each round's run against the same "
        f"round's one-target run). Failed cases over all these runs: {failed}.\n\n" +
        table(["targets", "cases", "whole command", "middle half", "CPU time", "cores busy with it",
               "cores busy, any process", "peak memory", "a target's time", "against one target",
               "middle half", "target", ""], rows))


# Section 8: kest explore. Targets: the driver at least 90% of its time inside the POSIX
# layer's calls; at least 0.8 x the operations a second of a bare loop of the same calls,
# for the driver alone and for kest's whole exploring time; a finding met late shrunk in at
# most 300 replays (kest's own bound on one shrinking: a shrinking that reaches it was cut
# short); every planted fault found with every seed, after at most 100 operations (the
# median), with reproducers of at most 6 operations (the median); a healthy server, no
# finding beyond the shipped profile.
TARGET_EXPLORE_SHARE = 0.9
TARGET_EXPLORE_RATE = 0.8
TARGET_EXPLORE_REPLAYS = 300
TARGET_FAULT_AT = 100
TARGET_FAULT_LENGTH = 6


def first_failure(run):
    """The first finding of a run that its profile does not know (a FAIL), or None."""
    failed = [f for f in run["findings"] if f["verdict"] == "FAIL"]
    return min(failed, key=lambda f: f["at"]) if failed else None


def explore_healthy_table(d, e):
    """kest's exploring against the bare loop, seed by seed, and what a healthy server
    showed beyond its profile."""
    rows, kest_ops, kest_s, loop_ops, loop_s, beyond = [], 0, 0.0, 0, 0.0, []
    for r in e["healthy"]:
        lp = r["loop"]
        kest_ops, kest_s, loop_ops, loop_s = kest_ops + r["ops"], kest_s + r["exploring"], \
            loop_ops + lp["ops"], loop_s + lp["seconds"]
        beyond += [f["kind"] for f in r["findings"] if f["verdict"] == "FAIL"]
        rows.append([str(r["seed"]), f"{r['ops']:,} in {r['sequences']}", secs(r["exploring"]),
                     f"{r['ops'] / r['exploring']:.0f}", f"{lp['ops']:,} in {lp['sequences']}", secs(lp["seconds"]),
                     f"{lp['ops'] / lp['seconds']:.0f}",
                     f"{(r['ops'] / r['exploring']) / (lp['ops'] / lp['seconds']):.2f} x",
                     ", ".join(f"`{f['kind']}`" for f in r["findings"]) or "none"])
    ratio = (kest_ops / kest_s) / (loop_ops / loop_s)
    ok = ratio >= TARGET_EXPLORE_RATE
    d.verdicts.append((f"kest explore: operations a second over its whole exploring ≥ {TARGET_EXPLORE_RATE} x a bare "
                       f"loop ({ratio:.2f})", ok))
    d.verdicts.append((f"kest explore: no finding beyond the shipped profile on a healthy server in "
                       f"{len(e['healthy'])} x {e['ops']:,} operations ({len(beyond)})", not beyond))
    rows.append(["all", f"{kest_ops:,}", secs(kest_s), f"{kest_ops / kest_s:.0f}", f"{loop_ops:,}", secs(loop_s),
                 f"{loop_ops / loop_s:.0f}", f"**{ratio:.2f} x** (target ≥ {TARGET_EXPLORE_RATE}: {verdict(ok)})",
                 f"beyond the profile: {', '.join(beyond) or 'none'}"])
    return ("\n\n### Exploring as fast as the calls allow, on a healthy server\n\n"
            f"`kest explore --seed S --ops {e['ops']} --json DIR-URL` for each seed, and in the same minute "
            "`kest-bench-loop explore S`: the same sequences on the same files, drawn by kest's generator, each "
            "kind kest found ending its sequence where kest's run ended it, with no model, check, watchdog or "
            "server log. kest's time is its exploring time from the first sequence to the last (its JSON "
            "report's `exploring_seconds`: the driver's requests, the fresh files, the server's logs read; the "
            "shrinking apart); the loop's from its first call to its last. What each run found is known "
            "(XFAIL) unless said beyond the profile.\n\n" +
            table(["seed", "kest: operations in sequences", "exploring", "a second", "bare loop: operations",
                   "time", "a second", "kest against the loop", "kinds found"], rows))


def explore_faults_table(d, e):
    """Each planted fault: in how many runs kest found it, how soon, how short."""
    rows = []
    for fault, runs in e["faults"].items():
        firsts = [first_failure(r) for r in runs]
        met = [f for f in firsts if f]
        at = median([f["at"] for f in met]) if met else None
        length = median([f["length"] for f in met]) if met else None
        ok = (len(met) == len(runs) and at is not None and at <= TARGET_FAULT_AT and length <= TARGET_FAULT_LENGTH)
        d.verdicts.append((f"kest explore finds `KEST_FAULTS={fault}` with every seed ({len(met)} of {len(runs)}), "
                           f"after ≤ {TARGET_FAULT_AT} operations ({at if at is not None else '-'}), reproducers "
                           f"≤ {TARGET_FAULT_LENGTH} operations ({length if length is not None else '-'})", ok))
        per_seed = "; ".join(f"{r['seed']}: " + (f"`{f['kind']}` after {f['at']}, {f['length']} ops" if f else "none")
                             for r, f in zip(runs, firsts))
        rows.append([f"`{fault}`", f"{len(met)} of {len(runs)}", "-" if at is None else f"{at:g}",
                     "-" if length is None else f"{length:g}", verdict(ok), per_seed])
    return ("\n\n### Planted faults\n\n"
            f"The same runs with a fault planted in the driver's calls by the call tracer (`KEST_FAULTS`, each on "
            f"its own): `zerotail`, the last 4 KiB of every write of 64 KiB or more written as zeros; `flip` and "
            f"`half`, a byte of every write flipped or half of every write dropped, once 1 MiB has been written "
            f"(`/bytes=1048576`). A run found the fault when it failed a case its profile does not know; its first "
            f"such finding, the operations run until then and its shortest reproducer. Targets: every seed, a "
            f"median of at most {TARGET_FAULT_AT} operations, reproducers of at most {TARGET_FAULT_LENGTH} "
            f"(the median).\n\n" +
            table(["fault", "found", "median operations before", "median reproducer", "", "seed by seed"], rows))


def explore_numbers(e):
    """Per round: the driver's and the loop's operations a second (from their own `ran`
    lines, and from their whole processes, spawn to reap), the driver's share of its time
    in the calls; medians, and the middle half of the per-round ratios."""
    per = []
    for r in e["rounds"]:
        d, lp = r["driver"], r["loop"]
        ops_d, ops_l = sum(x["ops"] for x in d), sum(x["ops"] for x in lp)
        per.append({"driver": ops_d / sum(x["seconds"] for x in d), "loop": ops_l / sum(x["seconds"] for x in lp),
                    "driver_wall": ops_d / sum(x["wall"] for x in d), "loop_wall": ops_l / sum(x["wall"] for x in lp),
                    "share": sum(x["calls"] for x in d) / sum(x["seconds"] for x in d),
                    "ops": ops_d, "loop_ops": ops_l})
    out = {k: median([p[k] for p in per]) for k in per[0]}
    out["ratio"] = out["driver"] / out["loop"]
    out["ratio_wall"] = out["driver_wall"] / out["loop_wall"]
    out["ratio_iqr"] = quartiles([p["driver"] / p["loop"] for p in per])
    out["ratio_wall_iqr"] = quartiles([p["driver_wall"] / p["loop_wall"] for p in per])
    out["share_iqr"] = quartiles([p["share"] for p in per])
    return out


def explore_table(d):
    if "explore" not in d.r:
        return
    e = d.r["explore"]
    run, n = e["run"], explore_numbers(e)
    share_ok = n["share"] >= TARGET_EXPLORE_SHARE
    rate_ok = n["ratio"] >= TARGET_EXPLORE_RATE
    d.verdicts.append((f"kest explore: the driver's time in the calls ≥ {TARGET_EXPLORE_SHARE * 100:.0f}% "
                       f"({n['share'] * 100:.0f}%)", share_ok))
    d.verdicts.append((f"kest explore: the driver's operations a second ≥ {TARGET_EXPLORE_RATE} x a bare loop "
                       f"({n['ratio']:.2f})", rate_ok))
    late = max(run["findings"], key=lambda f: f["at"]) if run["findings"] else None
    if late:
        d.verdicts.append((f"kest explore: the finding met last ({late['kind']}, after {late['at']:,} operations) "
                           f"shrunk in < {TARGET_EXPLORE_REPLAYS} replays ({late['replays']})",
                           late["replays"] < TARGET_EXPLORE_REPLAYS))
    lo, hi = n["ratio_iqr"]
    wlo, whi = n["ratio_wall_iqr"]
    slo, shi = n["share_iqr"]
    rows = [
        ["the driver's time inside the calls (its `ran` line), on the sequences below", f"{n['share'] * 100:.1f}%",
         f"{slo * 100:.0f}–{shi * 100:.0f}%", f"≥ {TARGET_EXPLORE_SHARE * 100:.0f}%", verdict(share_ok)],
        [f"the same, as `kest explore` reports it over its whole run ({run['ops']:,} operations in "
         f"{run['sequences']} sequences, shrinking included)", f"{run['share'] * 100:.0f}%", "", "", ""],
        ["operations a second: the driver, timed by itself", f"{n['driver']:.0f}", "", "", ""],
        ["operations a second: the bare loop, timed by itself", f"{n['loop']:.0f}", "", "", ""],
        ["the driver against the bare loop", f"{n['ratio']:.3f} x", f"{lo:.2f}–{hi:.2f}",
         f"≥ {TARGET_EXPLORE_RATE}", verdict(rate_ok)],
        ["the same, each whole process (spawn to reap: the client library's start-up and teardown included)",
         f"{n['ratio_wall']:.3f} x ({n['driver_wall']:.0f} against {n['loop_wall']:.0f} a second)",
         f"{wlo:.2f}–{whi:.2f}", "", ""],
        [f"`kest explore` as a whole: its operations over its wall time ({secs(run['seconds'])}: its server checks, "
         "fresh files, the driver's processes and the shrinking)", f"{run['ops'] / run['seconds']:.0f} a second",
         "", "", ""],
    ]
    text = (
        f"## 8. kest explore\n\n"
        f"`kest explore --seed {e['seed']} --ops {e['ops']} --json DIR-URL` on a directory of the bench's (plain) "
        f"server (one of the runs below), then the driver `kestexplore` against `kest-bench-loop`, a bare loop that "
        f"makes the same calls through XrdPosixXrootd with no model, no check, no watchdog and no timing of each "
        f"call (and ends the same way: every descriptor closed, the whole file read back). Both run the same "
        f"{e['sequences']} sequences of up to 100 operations, drawn by kest's own generator "
        f"(`kest-bench-loop draw`) without the kinds the run found, on the same file of the same server, in "
        f"turn: {d.args.runs} rounds after {d.args.warmup} warm-up round(s), {n['ops']:,} operations a round "
        f"(the loop: {n['loop_ops']:,}). Each program times itself from its first call to the end of its "
        f"read-back (the `ran` line); the rates are a round's operations over the sum of its times. Medians, "
        f"and the middle half of the per-round values.\n\n" +
        table(["", "median", "middle half", "target", ""], rows))
    frows = [[f"`{f['kind']}`", f"{f['at']:,}", f["length"], f["replays"], secs(f["seconds"])]
             for f in sorted(run["findings"], key=lambda f: f["at"])]
    text += ("\n\n### What the run found, and the shrinking of each\n\n"
             "Each kind of finding, when the run met it (operations run until then), the length of its shortest "
             "reproducer and the replays its shrinking took (kest stops one shrinking at "
             f"{TARGET_EXPLORE_REPLAYS}: a count that reaches it was cut short), and the case's time: the "
             "sequence that met it and the shrinking.\n\n" +
             table(["kind", "found after (operations)", "reproducer (operations)", "replays", "time"], frows))
    mrows = []
    for size, runs in e["memory"].items():
        drv = max(x["maxrss"] for x in runs["kestexplore"])
        loop = max(x["maxrss"] for x in runs["kest-bench-loop"])
        mrows.append([f"{size >> 20} MiB", mbytes(drv), mbytes(loop), mbytes(drv - loop),
                      f"{(drv - loop) / size:.2f}"])
    text += ("\n\n### The driver's peak memory as its file grows\n\n"
             f"Hand-written sequences that write the file in 1 MiB pieces up to 40 MiB, the size drawn sequences "
             f"keep below (`drawnFileLimit`, suite/explore/generate.hh), and up to 64 MiB, the most a sequence may "
             f"make (`fileCap`, kestexplore/ops.hh: a write or truncate past it is refused when the sequence is read), "
             f"then read it back whole; peak memory (`%M`), the largest of {e['memory_runs']} runs, of the "
             f"driver and of the bare loop on the same sequence. The driver holds the model's copy of the file and "
             f"the file as read back, a string that grows by doubling as 4 MiB pieces are appended, so that at its "
             f"last growth the old and the new buffer are held at once: about three times the file. The loop "
             f"holds a 1 MiB buffer and a 4 MiB piece, and keeps nothing it reads.\n\n" +
             table(["file", "kestexplore", "bare loop", "the driver's own", "over the file's size"], mrows))
    text += explore_healthy_table(d, e) + explore_faults_table(d, e)
    d.texts.append(text)


def faults_table(d):
    if "faults" not in d.r:
        return
    f = d.r["faults"]
    p = f["runs"]
    wall, bring, floor = p.med("faults"), p.med("bring-up"), p.med("xrdcp")
    ok = wall <= TARGET_FAULTS_MATRIX
    d.verdicts.append((f"kest --faults --matrix within {TARGET_FAULTS_MATRIX:.0f} s ({wall:.0f} s)", ok))
    lo, hi = quartiles(p.seconds["faults"])
    cases = {}
    for extra in p.extra["faults"]:
        for name, by in extra["cases"].items():
            for config, c in by.items():
                cases.setdefault(name, {}).setdefault(config, []).append(c["seconds"])
    rows = [["`kest --faults --matrix --only kestexplore` (whole command)", secs(wall), f"{lo:.2f}–{hi:.2f} s",
             f"{median([e['cpu'] for e in p.extra['faults']]):.2f} s", f"≤ {TARGET_FAULTS_MATRIX:.0f} s", verdict(ok)],
            ["`kest --matrix --only kestexplore` (the same servers, no case)", secs(bring), "",
             f"{median([e['cpu'] for e in p.extra['bring-up']]):.2f} s", "", ""],
            ["`xrdcp` of 64 KiB to the bench's server, with the same client bounds", secs(floor), "", "", "", ""]]
    per = []
    for name, by in cases.items():
        meds = {c: median(v) for c, v in by.items()}
        slowest = max(meds, key=meds.get)
        per.append([f"`{name}`", len(meds), secs(median(list(meds.values()))), f"{secs(meds[slowest])} (`{slowest}`)",
                    f"{median(list(meds.values())) / floor:.0f}"])
    restarts = f["restarts"]
    d.texts.append(
        "## 11. Faults\n\n"
        f"`kest --faults --matrix --only kestexplore --json` runs every fault case on every configuration that can "
        f"suffer it, at once; against it, `kest --matrix --only kestexplore --json` brings the same servers up and "
        f"stops them with no case run, and `xrdcp` writes the 64 KiB most fault cases write, as a stock client "
        f"with the bounds kest sets while it makes faults. {d.args.faults_runs} rounds after {d.args.warmup} "
        f"warm-up round(s); medians. A fault case takes as long as its fault: a pause or a held answer of 14 s, "
        f"past the client's 10 s request bound; the 30 s bound of a call that does not return (an Fsync over "
        f"HTTP after a restart); the rest take well under a second. " +
        (f"Runs that could not start a server and were run again: {len(restarts)}." if restarts else
         "Every run started its servers at the first try.") + "\n\n" +
        table(["command", "median", "middle half", "CPU time", "target", ""], rows) +
        "\n\n### Each fault case\n\nIts seconds in the JSON report: the median over its configurations, the "
        "slowest configuration, and the median against the `xrdcp` above.\n\n" +
        table(["case", "configurations", "median", "slowest", "x xrdcp"], sorted(per)))


def logs_table(d):
    if "logs" not in d.r:
        return
    g = d.r["logs"]
    pairs, size = g["pairs"], g["bytes"]
    kest_s, grep_s = pairs.med("kest"), pairs.med("grep")
    ratio = grep_s / kest_s  # kest's speed over grep's
    lo, hi = [1 / x for x in reversed(pairs.pair_ratio_iqr("kest", "grep"))]
    ok = ratio >= TARGET_LOG_SPEED
    d.verdicts.append((f"kest reads a server log ≥ {TARGET_LOG_SPEED} x as fast as grep -E ({ratio:.2f})", ok))
    extra = pairs.extra
    rows = [
        ["kest (`kest-bench-log read`)", secs(kest_s), f"{size / kest_s / MB:.0f} MB/s",
         f"{extra['kest'][0]['kept']:,} of {extra['kest'][0]['lines']:,} lines kept", ""],
        ["`grep -E -i -c -f PATTERNS` (C locale)", secs(grep_s), f"{size / grep_s / MB:.0f} MB/s",
         f"{extra['grep'][0]['matched']:,} lines match a row", ""],
        ["kest's speed against grep's", f"{ratio:.2f} x", f"{lo:.2f}–{hi:.2f}", f"≥ {TARGET_LOG_SPEED}", verdict(ok)],
    ]
    d.texts.append(
        "## 9. Reading a server's log\n\n"
        f"What kest does with what a daemon's log gained (`serverLinesIn`, suite/run/server_log.cc): every line "
        f"matched against the table of patterns, a found line read again as its message (the clients' names "
        f"put aside) and kept with its pattern. Against it, `grep -E -i -c` given the same table's expressions "
        f"(`kest-bench-log patterns`), which only counts the lines that match some row. Both are whole "
        f"processes on the same file: the bench server's own log, after a kest run on it, repeated to "
        f"{size / MB:.0f} MB ({g['source']:,} bytes of real lines); {d.args.runs} rounds in turn after "
        f"{d.args.warmup} warm-up round(s). Medians, and the middle half of the per-round ratios.\n\n" +
        table(["", "median", "speed", "", ""], rows))


# Section 10: kest explore with several clients. Targets: at every number of clients,
# kest's operations a second over its exploring time at least 0.8 x those of as many bare
# loops run at once on the same operations; memory flat per client: a driver's peak (the
# median over the drivers) with 8 clients at most 1.25 x with one, and kest's own peak for
# each client added from 4 to 8 clients at most 1.25 x for each added from 1 to 4 (so that
# what kest keeps for a client does not grow with the number of clients; spans of several
# clients, since one client's difference is within the noise of a peak).
TARGET_CLIENTS_RATE = 0.8
TARGET_CLIENTS_DRIVER = 1.25
TARGET_CLIENTS_KEST = 1.25


def clients_numbers(c):
    """Per number of clients, over the rounds: the medians of kest's operations, exploring
    time and rate, of the loops' (their operations over the longest loop's time), their
    ratio with the middle half of the per-round ratios, the cores' busy share during each,
    and the peaks of kest, its drivers and the loops."""
    cores = os.cpu_count()
    out = {}
    for n in c["counts"]:
        runs = [r[n] for r in c["rounds"]]
        kest_rate = [r["ops"] / r["exploring"] for r in runs]
        loop_ops = [sum(x["ops"] for x in r["loops"]["each"]) for r in runs]
        loop_s = [max(x["seconds"] for x in r["loops"]["each"]) for r in runs]
        loop_wall = [max(x["wall"] for x in r["loops"]["each"]) for r in runs]
        loop_rate = [o / t for o, t in zip(loop_ops, loop_s)]
        drivers = [p for r in runs for p in r["driver_peaks"]]
        # %M is the largest of kest and of the drivers it reaped: kest's own where it is above
        # every driver's; elsewhere kest's own is only known as sampled.
        own = [r["maxrss"] if r["maxrss"] and r["maxrss"] > max(r["driver_peaks"], default=0) else r["kest_peak"]
               for r in runs]
        sampled = [r["kest_peak"] for r in runs if r["kest_peak"]]
        out[n] = {"ops": median([r["ops"] for r in runs]), "exploring": median([r["exploring"] for r in runs]),
                  "seconds": median([r["seconds"] for r in runs]),
                  "sequences": median([r["sequences"] for r in runs]),
                  "loop_sequences": median([sum(x["sequences"] for x in r["loops"]["each"]) for r in runs]),
                  "kest": median(kest_rate), "loop_ops": median(loop_ops), "loop_s": median(loop_s),
                  "loop": median(loop_rate),
                  "ratio_iqr": quartiles([k / lp for k, lp in zip(kest_rate, loop_rate)]),
                  "share": median([r["share"] for r in runs]),
                  "shared_rounds": median([r["shared_rounds"] for r in runs]),
                  "kest_busy": median([r["machine_cpu"] / r["seconds"] / cores for r in runs]),
                  "loop_busy": median([r["loops"]["machine_cpu"] / w / cores for r, w in zip(runs, loop_wall)]),
                  "drivers": median([len(r["driver_peaks"]) for r in runs]),
                  "driver_median": median(drivers) if drivers else None, "driver_max": max(drivers, default=None),
                  "kest_peak": median([x for x in own if x]) if any(own) else None,
                  "kest_sampled": median(sampled) if sampled else None,
                  "from_maxrss": sum(1 for r, x in zip(runs, own) if x and x == r["maxrss"]), "runs": len(runs),
                  "loop_peak": max((x["maxrss"] for r in runs for x in r["loops"]["each"] if x["maxrss"]),
                                   default=None)}
        out[n]["ratio"] = out[n]["kest"] / out[n]["loop"]
    return out


def clients_shared_rounds(n):
    """What the text says of the rounds on shared files kest runs once its clients have
    explored their own shares, when it ran any."""
    shared = {k: v["shared_rounds"] for k, v in n.items() if v["shared_rounds"]}
    if not shared:
        return ""
    return ("Once its clients have explored their own shares, kest runs rounds on files they share (" +
            ", ".join(f"{r:g} with {k} clients" for k, r in shared.items()) +
            ", medians): they are outside the exploring time, inside kest's whole command and its memory. ")


def clients_table(d):
    if "clients" not in d.r:
        return
    c = d.r["clients"]
    n = clients_numbers(c)
    one, most = min(n), max(n)
    rows = []
    for k, v in n.items():
        ok = v["ratio"] >= TARGET_CLIENTS_RATE
        d.verdicts.append((f"kest explore --clients {k}: operations a second ≥ {TARGET_CLIENTS_RATE} x {k} bare "
                           f"loop{'s' if k > 1 else ''} at once ({v['ratio']:.2f})", ok))
        lo, hi = v["ratio_iqr"]
        rows.append([k, f"{v['ops']:,.0f} in {v['sequences']:g}", secs(v["exploring"]), f"{v['kest']:.0f}",
                     f"{v['kest'] / k:.0f}", f"{v['kest'] / n[one]['kest']:.2f}", f"{v['share'] * 100:.0f}%",
                     f"{v['kest_busy'] * 100:.0f}%",
                     f"{v['loop_ops']:,.0f} in {v['loop_sequences']:g}", secs(v["loop_s"]), f"{v['loop']:.0f}",
                     f"{v['loop'] / k:.0f}", f"{v['loop'] / n[one]['loop']:.2f}", f"{v['loop_busy'] * 100:.0f}%",
                     f"{v['ratio']:.3f}", f"{lo:.2f}–{hi:.2f}", f"≥ {TARGET_CLIENTS_RATE}", verdict(ok)])
    cores = os.cpu_count()
    text = (
        f"## 10. kest explore with several clients\n\n"
        f"`kest explore --clients N --seed {c['seed']} --ops {c['ops']} --json DIR-URL` on a directory of the "
        f"bench's (plain) server with 1, 2, 4 and 8 clients (one client as `--clients 1`, which kest runs as a "
        f"run alone), each client a driver of its own running {c['ops']:,} operations of its own share of the "
        f"seed's sequences; and after each, N bare loops started together (`kest-bench-loop explore "
        f"{c['seed']}/K`), loop K on client K's operations: its share's sequences on files of its own, each kind "
        f"that client found ending its sequence where the client's run ended it. kest and the loops in turn, "
        f"{d.args.clients_runs} rounds after {d.args.warmup} warm-up round(s). kest's time is its JSON report's "
        f"`exploring_seconds` (the longest client's, shrinking apart: the clients' shrinkings run beside the "
        f"others' exploring and share the cores with them); the loops' is the longest loop's, its first call "
        f"to its last. " + clients_shared_rounds(n) + f"A client's rate is the whole over N. \"Against 1\" is the whole rate over one client's; "
        f"\"cores busy\" is the share of the machine's {cores} cores busy with anything meanwhile (/proc/stat), "
        f"over kest's whole command and over the loops' longest run. Medians, and the middle half of the "
        f"per-round ratios.\n\n" +
        table(["clients", "kest: operations in sequences", "exploring", "a second", "a client's", "against 1",
               "drivers' time in the calls", "cores busy", "loops: operations in sequences", "time", "a second",
               "a client's", "against 1", "cores busy", "kest / loops", "middle half", "target", ""], rows))
    growth = {k: (v["kest_peak"] - n[one]["kest_peak"]) / (k - one)
              for k, v in n.items() if k != one and v["kest_peak"] and n[one]["kest_peak"]}
    mrows = []
    for k, v in n.items():
        mrows.append([k, f"{v['drivers']:g}",
                      mbytes(v["driver_median"]) if v["driver_median"] else "?",
                      mbytes(v["driver_max"]) if v["driver_max"] else "?",
                      (mbytes(v["kest_peak"]) if v["kest_peak"] else "?") +
                      ("" if v["from_maxrss"] == v["runs"] else f" ({v['runs'] - v['from_maxrss']} sampled)"),
                      mbytes(v["kest_sampled"]) if v["kest_sampled"] else "?",
                      mbytes(v["kest_peak"] / k) if v["kest_peak"] else "?",
                      mbytes(growth[k]) if k in growth else "",
                      mbytes(v["loop_peak"]) if v["loop_peak"] else "?"])
    if n[most]["driver_median"] and n[one]["driver_median"]:
        g = n[most]["driver_median"] / n[one]["driver_median"]
        d.verdicts.append((f"kest explore --clients: a driver's peak memory (median) at {most} clients ≤ "
                           f"{TARGET_CLIENTS_DRIVER:g} x at one ({g:.2f})", g <= TARGET_CLIENTS_DRIVER))
    mid = sorted(n)[-2] if len(n) > 2 else None
    if mid and mid in growth and n[most]["kest_peak"] and growth[mid] > 0:
        late = (n[most]["kest_peak"] - n[mid]["kest_peak"]) / (most - mid)
        g = late / growth[mid]
        d.verdicts.append((f"kest explore --clients: kest's own peak memory for each client added from {mid} to "
                           f"{most} clients ≤ {TARGET_CLIENTS_KEST:g} x for each added from {one} to {mid} "
                           f"({mbytes(late)} against {mbytes(growth[mid])}: {g:.2f})", g <= TARGET_CLIENTS_KEST))
    text += (
        "\n\n### Memory a client costs\n\n"
        "While kest runs, the bench samples every 0.1 s the kernel's high-water mark of resident memory (VmHWM, "
        "/proc/PID/status) of kest and of each driver it starts (`kestexplore`, found through "
        "/proc/PID/task/TID/children); the last sample of a process is its peak but for what it gained in its "
        "last tenth of a second. A client's driver is started again after a sequence that kills the writer, so "
        "a run has more drivers than clients. Drivers: the median of all drivers of all rounds, and the largest "
        "(each client explores sequences of its own, whose files differ in size). kest's own peak is "
        "`/usr/bin/time`'s `%M` of the whole kest command, the largest of kest and of the drivers it reaped, "
        "taken as kest's own in a run where it is above every driver's sampled peak (a driver could only reach "
        "it unseen in its last tenth of a second; the sampled one where not, counted in brackets); beside it, "
        "kest's peak as sampled. Then kest's own over the number of clients, "
        "and what it grew by for each client beyond the first (the median less one client's, over the clients "
        "added). Medians over the rounds. Last, a bare loop's peak (`%M`, the largest), which holds no model "
        "of the file.\n\n" +
        table(["clients", "drivers a run", "a driver's peak, median", "largest", "kest's own peak (%M)", "sampled",
               "over the clients", "for each client beyond one", "a bare loop's peak"], mrows))
    d.texts.append(text)


# The table functions in the order of results.md. A new section adds its own here.
TABLES = [stat_table, breakdown_table, bulk_table, memory_table, suite_table, suite_own_time_table, growth_table,
          matrix_bringup_table, matrix_alone_table, matrix_whole_table, targets_table, explore_table, logs_table,
          clients_table, faults_table]


def report(bench, args, started, neighbours, info, chart_name):
    d = Draft(bench, args, chart_name)
    for write in TABLES:
        write(d)
    summary = table(["target", ""], [[t, verdict(ok)] for t, ok in d.verdicts])
    busy = neighbours
    header = (
        "# kest benchmarks\n\n"
        "Made by `bench/run` (see [README.md](README.md) for how to run it and what each row compares). "
        "The machine is shared and noisy, so every comparison is a ratio of two commands timed in "
        "alternation in this one run; absolute times do not carry over from run to run.\n\n"
        f"- When: {started.strftime('%Y-%m-%d %H:%M UTC')}, {busy['wall']:.0f} s of measuring\n"
        f"- Machine: {info['cpu']}, {info['memory']} of memory; {info['os']}\n"
        f"- XRootD {info['xrootd']} (Debian's packages); {info['compiler']}; kest at {info['commit']}, "
        f"built in Release\n"
        f"- New memory: writing one byte in each 4 KiB page of 10 MB took {info['first_touch'][0] * 1000:.1f} ms "
        f"the first time ({info['first_touch'][0] / (NEW_MEMORY / 4096) * 1e6:.1f} µs a page) and "
        f"{info['first_touch'][1] * 1000:.1f} ms the second (from Python, medians of 15)\n"
        f"- Runs: {args.probe_runs} pairs per probe in section 1, {args.matrix_runs} rounds in section 6, "
        f"{args.targets_runs} in section 7, {args.clients_runs} in section 10, "
        f"{args.runs} rounds elsewhere, after {args.warmup} warm-up round(s)\n"
        f"- Meanwhile: the machine's {busy['cores']} cores were {busy['busy_share'] * 100:.0f}% busy; "
        f"other processes used {busy['others_cpu']:.0f} CPU-seconds ({busy['top']})\n\n"
        "## Targets\n\n" + summary)
    return header + "\n\n" + "\n\n".join(d.texts) + "\n"


def chart(bench, args, tmp, png):
    data = os.path.join(tmp, "growth.dat")
    with open(data, "w") as f:
        for size in GROWTH_SIZES:
            g = bench.results["growth"][size]
            cols = []
            for name in ("kestreverse", "xrdcp", "xrdfs cat"):
                lo, hi = quartiles(g.seconds[name])
                cols += [g.med(name), lo, hi]
            f.write(f"{size / MB} " + " ".join(f"{c:.6f}" for c in cols) + "\n")
    script = f"""
set terminal pngcairo size 900,560 font "sans,11"
set output "{png}"
set title "kestreverse against stock clients reading the same file (medians of {args.runs} runs, bars: middle half)"
set xlabel "file size (MB)"
set ylabel "wall time (s)"
set logscale xy
set xrange [0.7:140]
set key top left
set grid
plot "{data}" using 1:2:3:4 with yerrorlines lw 2 pt 7 title "kestreverse (8192-byte reads from the end)", \\
     "{data}" using 1:5:6:7 with yerrorlines lw 2 pt 5 title "xrdcp URL /dev/null", \\
     "{data}" using 1:8:9:10 with yerrorlines lw 2 pt 9 title "xrdfs URL cat PATH"
"""
    r = subprocess.run(["gnuplot"], input=script, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise BenchError(f"gnuplot could not draw the chart: {one_line(r.stderr)}")
