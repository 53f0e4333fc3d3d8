"""kestbench: the modules of bench/run, kest's benchmarks, split by concern.

- running: child processes and their timing, the build, the server, what else ran meanwhile
- probes: the rows of probes/probes.def, with what the bench needs of each probe
- sections: the measured sections, in the order they run; --only picks among them
- report: results.md with its tables and verdicts, and the chart

What every module shares lives here: where the bench and the repository are, and the two
ways a run ends early.
"""

import os

BENCH_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(BENCH_DIR)


class BenchError(Exception):
    """A failure shown to the user as one line: what failed and what to do."""


class Stopped(BaseException):
    """SIGTERM or SIGHUP: stop like Ctrl-C."""
