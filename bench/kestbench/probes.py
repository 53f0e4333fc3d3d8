"""The probes: their names, read from probes/probes.def in the order given there, and
what the bench knows of each (the file it needs, what it moves, the bytes a bulk writer
writes), checked against those names."""

import os
import re

from . import REPO, BenchError

PROBES_DEF = os.path.join(REPO, "probes", "probes.def")
HERE = "bench/kestbench/probes.py"

# The bytes each probe moves, and the file it needs to find (None: it creates its own).
PROBE_FILE = {"kesthead": 5000, "kestreverse": 20000, "kestpatch": 10000, "kesttail": 10000}
PROBE_MOVES = {
    "kesthead": "reads 1,024 B of a 5,000 B file",
    "kestreverse": "reads 11,808 B of a 20,000 B file in 2 reads",
    "kestpatch": "writes 4,096 B into a 10,000 B file",
    "kesttail": "writes 4,096 B at the end of a file",
    "kestcut": "writes 20,000,000 B, one cut",
    "kestpare": "writes 9,999,999 B, one shrink",
    "kestgrow": "writes 4,096 B, one extension",
    "kestkill": "writes 1,024 B, then SIGKILL",
}
BULK = {"kestcut": 20_000_000, "kestpare": 9_999_999}  # bytes each writes, copied by xrdcp
BUFFER = 10_000_000  # the buffer kestcut and kestpare allocate
MB = 1_000_000
GROWTH_SIZES = [1 * MB, 10 * MB, 100 * MB]

# The probes the sections run by name, beside the bulk writers: kesthead is the floor
# under every probe (run without a URL) and kestreverse is timed as its file grows.
NAMED = ("kesthead", "kestreverse")


def read_probes(path=PROBES_DEF):
    """The probe names of probes.def, in its order. Every probe must have its PROBE_MOVES
    text, and every fact above must be of a probe that probes.def names: a probe added
    or renamed there without telling the bench stops the run here, before any build."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError as e:
        raise BenchError(f"cannot read the probe list {path}: {e.strerror}")
    names = re.findall(r'^KEST_PROBE\((\w+),', text, re.M)
    if not names:
        raise BenchError(f"{path} names no probe (no line of the form KEST_PROBE(name, ...))")
    missing = [p for p in names if p not in PROBE_MOVES]
    if missing:
        raise BenchError(f"{path} names {', '.join(missing)}, which {HERE} does not know: add what each "
                         "moves to PROBE_MOVES (and, if it needs them, its file to PROBE_FILE or the "
                         "bytes it writes to BULK)")
    for table_name, facts in (("PROBE_FILE", PROBE_FILE), ("PROBE_MOVES", PROBE_MOVES), ("BULK", BULK),
                              ("NAMED", NAMED)):
        unknown = [p for p in facts if p not in names]
        if unknown:
            raise BenchError(f"{HERE} has {table_name} entries for {', '.join(unknown)}, which {path} "
                             "does not name: remove them or rename them as probes.def does")
    return names
