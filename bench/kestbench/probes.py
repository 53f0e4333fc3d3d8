"""The probes: their rows of probes/probes.def, in the order given there, with what the
bench needs of each (the file it is given, what it moves, the bytes a bulk writer writes
and the buffer it fills, how a run of it ends)."""

import ast
import os

from . import REPO, BenchError

PROBES_DEF = os.path.join(REPO, "probes", "probes.def")

# The columns of a row, in order, as probes.def describes them.
COLUMNS = ("name", "first_call", "open_failure", "opens", "statuses", "run_end", "run_err", "size_after",
           "close_failure", "file", "moves", "bulk", "buffer")

MB = 1_000_000
GROWTH_SIZES = [1 * MB, 10 * MB, 100 * MB]

# The probes the sections run by name: kesthead is the floor under every probe (run
# without a URL) and kestreverse is timed as its file grows.
NAMED = ("kesthead", "kestreverse")


def _value(node):
    """One column: a name as its text, NAME(...) as (NAME, ...), anything else as the
    Python literal it also is."""
    if isinstance(node, ast.Name):
        return node.id
    if isinstance(node, ast.Call) and isinstance(node.func, ast.Name):
        return (node.func.id, *(_value(a) for a in node.args))
    return ast.literal_eval(node)


def read_probes(path=PROBES_DEF):
    """The rows of probes.def, in its order, each a dict by COLUMNS. A row the bench cannot
    read, or a probe the sections name that is not there, stops the run here, before any
    build."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise BenchError(f"cannot read the probe table {path}: {e.strerror}")
    # Comments are lines of their own; what is left is one call per row.
    text = "\n".join("" if line.lstrip().startswith("//") else line for line in lines)
    try:
        statements = ast.parse(text, path).body
        rows = []
        for s in statements:
            call = s.value if isinstance(s, ast.Expr) else None
            if not (isinstance(call, ast.Call) and isinstance(call.func, ast.Name) and call.func.id == "KEST_PROBE"):
                raise BenchError(f"{path}:{s.lineno}: not a row of the form KEST_PROBE(...)")
            if len(call.args) != len(COLUMNS):
                raise BenchError(f"{path}:{s.lineno}: a row has {len(call.args)} columns, not {len(COLUMNS)}")
            rows.append(dict(zip(COLUMNS, (_value(a) for a in call.args))))
    except (SyntaxError, ValueError) as e:
        raise BenchError(f"cannot read the probe table {path}: {e}")
    if not rows:
        raise BenchError(f"{path} names no probe (no row of the form KEST_PROBE(name, ...))")
    names = [r["name"] for r in rows]
    missing = [p for p in NAMED if p not in names]
    if missing:
        raise BenchError(f"the bench runs {', '.join(missing)} by name, which {path} does not name")
    return rows


def in_words(names):
    """"a", "a and b", "a, b and c"."""
    names = list(names)
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]
