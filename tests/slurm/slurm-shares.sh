#!/bin/bash
# kest explore's shares as a Slurm job array, on a real single-node Slurm: this test starts
# munged with a key of its own and slurmctld and slurmd on this host, each on loopback, with
# every file of theirs in one private temporary folder; submits the shipped
# packaging/slurm/kest-explore.sbatch as an array of shares against the test server, then
# packaging/slurm/kest-merge.sbatch as a job that depends on the array, and checks the
# merged report it wrote against the shares' reports.
# Every daemon, and the array's jobs, are stopped and the folder removed on every way out.
#
# usage: slurm-shares.sh SOURCE_DIR BIN_DIR
# environment: KEST_TEST_SERVER_STATE (the test server's state file, from the xrootd
# fixture), KEST_SLOWNESS (how many times longer every bound may be, default 1)
set -uo pipefail

src=$(cd "${1:?usage: slurm-shares.sh SOURCE_DIR BIN_DIR}" && pwd) || exit 1
bin=$(cd "${2:?usage: slurm-shares.sh SOURCE_DIR BIN_DIR}" && pwd) || exit 1
slowness=${KEST_SLOWNESS:-1}
shares=3
ops=80
seed=20261219

fail() {
    echo "slurm-shares: FAILED: $*" >&2
    exit 1
}

for program in munged slurmctld slurmd sbatch sinfo squeue scancel python3; do
    command -v "$program" >/dev/null || fail "$program is not installed: scripts/install-deps tests installs Slurm and munge"
done
state=${KEST_TEST_SERVER_STATE:-}
[ -n "$state" ] || fail "KEST_TEST_SERVER_STATE is not set: run the test through ctest, which starts the server"
url=$(sed -n 's/^url=//p' "$state" 2>/dev/null)
[ -n "$url" ] || fail "no test server is running (state file $state is missing or empty)"

tmp=$(mktemp -d -t kest-slurm.XXXXXX) || fail "cannot make a temporary folder"
chmod 0700 "$tmp"

# The daemons, each run in the foreground under timeout, which ends it by itself should
# this script be killed outright: name, pid (timeout's, the leader of the daemon's own
# process group) and log.
names=()
pids=()
logs=()
sbatchPid=

# Stops a daemon: SIGTERM, a bounded wait, then SIGKILL to its whole process group.
stopDaemon() {
    local pid=$1 i
    kill -TERM "$pid" 2>/dev/null || return 0
    for ((i = 0; i < 50 * slowness; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL -- "-$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}

cleanup() {
    local status=$? i
    trap '' INT TERM
    if [ -n "$sbatchPid" ]; then
        kill -TERM "$sbatchPid" 2>/dev/null
        wait "$sbatchPid" 2>/dev/null
    fi
    # The jobs first, while slurmctld and slurmd can still end them.
    if [ ${#pids[@]} -ge 3 ] && kill -0 "${pids[1]}" 2>/dev/null; then
        timeout 10 scancel --quiet --user "$(id -un)" 2>/dev/null
        for ((i = 0; i < 100 * slowness; i++)); do
            [ -z "$(timeout 10 squeue --noheader --format=%i 2>/dev/null)" ] && break
            sleep 0.1
        done
    fi
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stopDaemon "${pids[i]}"; done
    # Anything still working in the folder (a job step Slurm could not end) is this test's.
    local left=() proc cwd
    for proc in /proc/[0-9]*; do
        cwd=$(readlink "$proc/cwd" 2>/dev/null) || continue
        case "$cwd" in "$tmp" | "$tmp"/*) left+=("${proc#/proc/}") ;; esac
    done
    if [ ${#left[@]} -gt 0 ]; then
        echo "slurm-shares: killed ${#left[@]} processes still working in $tmp" >&2
        kill -KILL "${left[@]}" 2>/dev/null
    fi
    rm -rf "$tmp"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# How long a daemon may live at most: past the test's own bound.
lifetime=$((180 * slowness))

# Starts a daemon in the background: NAME LOG COMMAND...
startDaemon() {
    local name=$1 log=$2
    shift 2
    # In the folder, as the job steps slurmd starts are: what is left working there is ours.
    (cd "$tmp" && exec timeout --kill-after=5 "$lifetime" "$@" </dev/null >>"$log" 2>&1) &
    names+=("$name")
    pids+=($!)
    logs+=("$log")
}

# Fails, with the end of its log, when a daemon has ended.
checkDaemons() {
    local i
    for ((i = 0; i < ${#pids[@]}; i++)); do
        kill -0 "${pids[i]}" 2>/dev/null ||
            fail "${names[i]} ended$([ "$(id -u)" = 0 ] || echo " (run as $(id -un), not root: slurmd starts jobs as their users)"): $(tail -n 3 "${logs[i]}" 2>/dev/null | tr '\n' ' ')"
    done
}

# munged with a key of its own, its socket in the private folder. --force: munged asks that
# every user may reach its socket; here only this user may.
mkdir -m 0700 "$tmp/munge" "$tmp/ctld" "$tmp/spool" "$tmp/out" "$tmp/job"
dd if=/dev/urandom of="$tmp/munge/munge.key" bs=1024 count=1 status=none || fail "cannot make the munge key"
chmod 0400 "$tmp/munge/munge.key"
socket=$tmp/munge/munge.socket
startDaemon munged "$tmp/munge/munged.log" munged --foreground --force --key-file "$tmp/munge/munge.key" \
    --socket "$socket" --pid-file "$tmp/munge/munged.pid" --log-file "$tmp/munge/munged.log" \
    --seed-file "$tmp/munge/munged.seed"
for ((i = 0; i < 100 * slowness; i++)); do
    [ -S "$socket" ] && break
    checkDaemons
    sleep 0.1
done
[ -S "$socket" ] || fail "munged did not make its socket $socket within $((10 * slowness)) s"

# Two free loopback ports, for slurmctld and slurmd.
read -r ctldPort slurmdPort < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))') || fail "cannot find two free loopback ports"

user=$(id -un)
node=$(hostname -s)
# This node as slurmd sees it (CPUs, sockets, memory): the first line of slurmd -C.
nodeLine=$(timeout 10 slurmd -C | head -n 1)
case "$nodeLine" in "NodeName=$node "*) ;; *) fail "slurmd -C gave no line of node $node: $nodeLine" ;; esac

export SLURM_CONF=$tmp/slurm.conf
cat >"$SLURM_CONF" <<EOF
# Written by kest's slurm-shares test: one node, this host, every file in $tmp.
ClusterName=kest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctldPort
SlurmdPort=$slurmdPort
SlurmUser=$user
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$tmp/ctld
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
TmpFS=$tmp/job
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
ReturnToService=2
KillWait=5
$nodeLine NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=kest Nodes=$node Default=YES MaxTime=10 State=UP
EOF
[ "$user" = root ] || sed -i 's/^SlurmdUser=root$/SlurmdUser='"$user"'/' "$SLURM_CONF"

startDaemon slurmctld "$tmp/slurmctld.out" slurmctld -D -i -f "$SLURM_CONF"
startDaemon slurmd "$tmp/slurmd.out" slurmd -D -f "$SLURM_CONF" -N "$node"

# The node idle: slurmd has registered with slurmctld.
ready=false
for ((i = 0; i < 300 * slowness; i++)); do
    checkDaemons
    nodeState=$(timeout 10 sinfo --noheader --nodes="$node" --format=%t 2>/dev/null)
    [ "$nodeState" = idle ] && ready=true && break
    sleep 0.1
done
$ready || fail "node $node was not idle within $((30 * slowness)) s (state ${nodeState:-unknown}): $(tail -n 3 "$tmp/slurmd.log" 2>/dev/null | tr '\n' ' ')"

# Runs sbatch with its arguments, bounded, in the background so that a signal ends the
# wait at once: its output in FILE, its status in $submitted.
submit() { # FILE SBATCH-ARGUMENT...
    local file=$1
    shift
    timeout $((90 * slowness)) sbatch "$@" >"$file" 2>&1 &
    sbatchPid=$!
    wait "$sbatchPid"
    submitted=$?
    sbatchPid=
}

# Fails, with the output of each job of the test, when a submission failed.
failJobs() { # WHAT
    local f
    for f in "$tmp"/*.sbatch "$tmp"/job/*.out "$tmp/merge.err"; do
        [ -f "$f" ] && sed "s|^|${f##*/}: |" "$f" >&2
    done
    [ "$submitted" = 124 ] && fail "$1 did not end within $((90 * slowness)) s"
    fail "$1 ended with status $submitted (the jobs' output above)"
}

# The shares, an array of $shares tasks against the test server, waited for: sbatch's
# status is the highest of its tasks'.
export KEST_TARGET=$url/ KEST_SEED=$seed KEST_OUT=$tmp/out KEST=$bin/kest KEST_OPS=$ops
submit "$tmp/array.sbatch" --parsable --wait --array=1-"$shares" --export=ALL --output="$tmp/job/share-%a.out" \
    --chdir="$tmp/job" --time=5 "$src/packaging/slurm/kest-explore.sbatch" --probes "$bin" --timeout 20
[ "$submitted" = 0 ] || failJobs "the array of shares"
job=$(head -n 1 "$tmp/array.sbatch")
job=${job%%;*}

# The merge, as a job that waits for the array however its tasks ended: its --json report
# is its output.
submit "$tmp/merge.sbatch" --wait --dependency=afterany:"$job" --export=ALL --output="$tmp/merged.json" \
    --error="$tmp/merge.err" --chdir="$tmp/job" --time=5 "$src/packaging/slurm/kest-merge.sbatch" --json
[ "$submitted" = 0 ] || failJobs "the merge job after array $job"

python3 - "$tmp/out" "$tmp/merged.json" "$shares" "$ops" "$seed" <<'EOF' || exit 1
import json, socket, sys

out, merged_path, shares, ops, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])

def fail(what):
    print("slurm-shares: FAILED: " + what, file=sys.stderr)
    sys.exit(1)

reports = {}
for k in range(1, shares + 1):
    try:
        with open(f"{out}/share-{k}.json") as f:
            reports[k] = json.load(f)
    except (OSError, ValueError) as e:
        fail(f"share {k} left no report that reads as JSON: {e}")

host = socket.gethostname()
for k, r in reports.items():
    x = r.get("explore")
    if not x:
        fail(f"share {k}'s report has no explore object: {r.get('error', 'no error given')}")
    if x.get("seed") != seed:
        fail(f"share {k} explored from seed {x.get('seed')}, not {seed}")
    if x.get("operations") != ops:
        fail(f"share {k} ran {x.get('operations')} operations, not the {ops} of KEST_OPS")
    own = x.get("shares", [])
    if len(own) != 1 or own[0].get("client") != k or own[0].get("clients") != shares:
        fail(f"share {k}'s report does not name it client {k}/{shares}: {own}")
    if own[0].get("host") != host:
        fail(f"share {k}'s report names host {own[0].get('host')!r}, not this host {host!r}")

with open(merged_path) as f:
    merged = json.load(f)
if "targets" in merged:
    fail(f"the merged report has {len(merged['targets'])} targets, not the one the shares explored")
x = merged.get("explore") or fail("the merged report has no explore object")
for field in ("operations", "sequences", "shrink_operations", "shrink_sequences"):
    total = sum(r["explore"][field] for r in reports.values())
    if x.get(field) != total:
        fail(f"the merged report's explore {field} is {x.get(field)}, not the shares' sum {total}")
clients = sorted((s.get("client"), s.get("clients"), s.get("host")) for s in x.get("shares", []))
if clients != [(k, shares, host) for k in range(1, shares + 1)]:
    fail(f"the merged report's shares are {clients}, not clients 1 to {shares} of {shares} on {host}")
# Each kind a share found is one case of the merged report, which names every share that met it.
cases = {c.get("name"): c for c in merged.get("cases", [])}
kinds = set()
for k, r in reports.items():
    for kind in r["explore"]["shares"][0].get("found", []):
        kinds.add(kind)
        met = f"met by client {k}/{shares} on {host}"
        if kind not in cases or met not in cases[kind].get("reasons", []):
            fail(f"share {k} found {kind}, but the merged report has no case {kind} that says \"{met}\"")
if set(cases) - {"explored"} != kinds:
    fail(f"the merged report's findings are {sorted(set(cases) - {'explored'})}, not the shares' {sorted(kinds)}")
explored = [c for c in merged.get("cases", []) if c.get("name") == "explored"]
if len(explored) != 1 or explored[0].get("verdict") != "PASS":
    fail(f"the merged report has no one passed explored case: {explored}")
print(f"slurm-shares: {shares} shares of seed {seed} ran as a Slurm array on {host}: "
      f"{x['operations']} operations in {x['sequences']} sequences, merged into one target")
EOF
