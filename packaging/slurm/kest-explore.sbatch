#!/bin/bash
# kest explore as a Slurm job array: each task of the array explores one share of one run,
# share K of N, where K is the task's index and N the number of tasks. The shares of one
# seed draw sequences of their own on files of their own, so N tasks on N hosts explore N
# times as much as one run, and `kest merge` joins their reports into one.
#
# Settings, from the environment of the submission (sbatch passes it on):
#   KEST_TARGET  the directory to explore, root://host:port//path/dir/ (required)
#   KEST_SEED    the seed of the whole run, the same for every share (required)
#   KEST_OUT     a folder every node can write, for share-K.json (each share's --json
#                report) and reproducers-K/ (its reproducers) (required)
#   KEST         the kest program (default: kest, found on the PATH)
#   KEST_OPS     operations each share runs (kest explore --ops)
#   KEST_TIME    seconds each share explores (kest explore --time)
#   KEST_SHARES  the number of shares N of the whole run, when this array holds only some
#                of them (share 3 of 8 again: --array=3 with KEST_SHARES=8); without it,
#                the array must be 1-N
# Further arguments of the script are passed to kest explore as they are (--timeout 30,
# --profile FILE, --probes DIR, ...).
#
# Submit eight shares, then merge their reports once all have ended, failed or not:
#   export KEST_TARGET=root://data01.example.org:1094//scratch/kest/ KEST_SEED=20261214
#   export KEST_OUT=/shared/kest/run-20261214 KEST_OPS=5000
#   mkdir -p "$KEST_OUT"
#   job=$(sbatch --parsable --array=1-8 kest-explore.sbatch)
#   sbatch --dependency=afterany:"${job%%;*}" kest-merge.sbatch
# or by hand once the array has ended: kest merge "$KEST_OUT"/share-*.json --html report.html
# (sbatch --export=ALL,KEST_TARGET=...,KEST_SEED=...,KEST_OUT=... gives the settings on the
# command line instead, for values without commas.)
#
# A task ends with kest's status: 0 when its share found nothing that no profile knows, 1
# when it found something (its report is written all the same), 2 on a usage or environment
# error (its report says which). Slurm shows the array's failed tasks; the merge runs after
# every task (afterany), so the findings reach the merged report.
#
#SBATCH --job-name=kest-explore
#SBATCH --output=kest-explore-%A_%a.out
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=01:00:00
set -uo pipefail

fail() {
    echo "kest-explore.sbatch: $*" >&2
    exit 2
}

[ -n "${KEST_TARGET:-}" ] || fail "KEST_TARGET is not set: the directory to explore, as root://host:port//path/dir/"
[ -n "${KEST_SEED:-}" ] || fail "KEST_SEED is not set: every share of a run explores from the same seed"
[ -n "${KEST_OUT:-}" ] || fail "KEST_OUT is not set: a folder every node can write, for the shares' reports"
[ -d "$KEST_OUT" ] && [ -w "$KEST_OUT" ] || fail "KEST_OUT ($KEST_OUT) is not a folder this task may write"
[ -n "${SLURM_ARRAY_TASK_ID:-}" ] || fail "not a task of a job array: submit with sbatch --array=1-N"

share=$SLURM_ARRAY_TASK_ID
if [ -n "${KEST_SHARES:-}" ]; then
    shares=$KEST_SHARES
else
    # An array 1-N: N tasks, the last one N (1-8%2 too; 0-7 or 1,3,5 are not shares).
    # Slurm before 18.08 gives no count: there the last task is N.
    shares=${SLURM_ARRAY_TASK_COUNT:-${SLURM_ARRAY_TASK_MAX:-}}
    [ "${SLURM_ARRAY_TASK_MIN:-}" = 1 ] && [ "${SLURM_ARRAY_TASK_MAX:-}" = "$shares" ] ||
        fail "the array must be 1-N (this one has tasks ${SLURM_ARRAY_TASK_MIN:-?} to ${SLURM_ARRAY_TASK_MAX:-?}), or KEST_SHARES must give N"
fi

args=(explore "$KEST_TARGET" --seed "$KEST_SEED" --client "$share/$shares")
[ -z "${KEST_OPS:-}" ] || args+=(--ops "$KEST_OPS")
[ -z "${KEST_TIME:-}" ] || args+=(--time "$KEST_TIME")
reproducers=$KEST_OUT/reproducers-$share
mkdir -p "$reproducers" || fail "cannot make $reproducers"
args+=(--reproducers "$reproducers" --json "$@")

# The report is written beside its name and renamed once kest has ended, so share-K.json
# is always a whole report (a task run again replaces it). kest's own status is the task's.
# At the time limit, or on scancel, Slurm sends SIGTERM to every process of the job: kest
# stops its probes, removes its files on the service and ends, without a report (SIGKILL
# follows after KillWait). The trap keeps this shell until then (bash runs it only once
# kest has ended), so that no half report is left. A share that may run into the job's
# time limit is better bounded by kest itself: --deadline SEC, below the job's --time,
# stops it in time and reports what it ran.
trap 'echo "kest-explore.sbatch: stopped by a signal: kest ends without a report" >&2' TERM INT HUP
report=$KEST_OUT/share-$share.json
partial=$KEST_OUT/.share-$share.json.${SLURM_JOB_ID:-$$}
"${KEST:-kest}" "${args[@]}" >"$partial"
status=$?
if [ -s "$partial" ]; then
    mv -f "$partial" "$report" || fail "cannot rename $partial to $report"
else
    rm -f "$partial"
    echo "kest-explore.sbatch: share $share/$shares wrote no report (kest exited with $status)" >&2
fi
exit "$status"
