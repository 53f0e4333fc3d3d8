#!/bin/bash
# The batch scripts that run kest explore's shares (packaging/slurm/kest-explore.sbatch and
# kest-merge.sbatch, packaging/htcondor/kest-explore.sh), run as the batch systems run them
# but with a stand-in for kest that prints the command line it was given: the kest command
# line each share makes from its job's environment, where its report goes, its status, and
# the one line each gives when a setting it needs is missing.
#
# usage: job-scripts.sh SOURCE_DIR
set -uo pipefail

src=$(cd "${1:?usage: job-scripts.sh SOURCE_DIR}" && pwd) || exit 1
explore=$src/packaging/slurm/kest-explore.sbatch
merge=$src/packaging/slurm/kest-merge.sbatch
condor=$src/packaging/htcondor/kest-explore.sh

failures=0
check() { # WHAT: a check that failed, told; the test goes on with the others
    echo "job-scripts: FAILED: $*" >&2
    failures=$((failures + 1))
}

tmp=$(mktemp -d -t kest-job-scripts.XXXXXX) || { echo "job-scripts: FAILED: cannot make a temporary folder" >&2; exit 1; }
chmod 0700 "$tmp"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The stand-in: each argument on a line of its own, and the status FAKE_STATUS.
cat >"$tmp/kest" <<'EOF'
#!/bin/bash
printf '%s\n' "$@"
exit "${FAKE_STATUS:-0}"
EOF
chmod 0755 "$tmp/kest"

# Runs SCRIPT [ARG...] in a clean environment made of the NAME=VALUE words before it:
#   run NAME=VALUE... -- SCRIPT [ARG...]
# leaving its status in $status and its standard error in $err.
run() {
    local settings=()
    while [ "$1" != -- ]; do settings+=("$1"); shift; done
    shift
    err=$(cd "$tmp/work" && timeout 20 env -i PATH="$PATH" KEST="$tmp/kest" "${settings[@]}" bash "$@" 2>&1 >/dev/null)
    status=$?
}

# The lines of FILE, joined with '|', against what is expected.
expectLines() { # WHAT FILE EXPECTED
    local seen
    seen=$(paste -sd '|' "$2" 2>/dev/null)
    [ "$seen" = "$3" ] || check "$1: kest was given \"$seen\", not \"$3\""
}

# An error of one line naming SETTING, status 2, for a run that must not start kest.
expectError() { # WHAT SETTING
    [ "$status" = 2 ] || check "$1: status $status, not 2"
    [ "$(printf '%s\n' "$err" | wc -l)" = 1 ] && [[ "$err" == *"$2"* ]] ||
        check "$1: not one line naming $2: $err"
}

out=$tmp/out
mkdir -p "$tmp/work" "$out"
array=(SLURM_JOB_ID=41 SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_MAX=3 SLURM_ARRAY_TASK_COUNT=3)
target=root://data01.example.org:1094//scratch/kest/
all=(KEST_TARGET="$target" KEST_SEED=77 KEST_OUT="$out")

# --- kest-explore.sbatch

# Task 2 of an array 1-3: share 2/3, its report renamed whole into place, the script's own
# arguments last and as they were, kest's status 1 (a finding) the task's.
run "${all[@]}" KEST_OPS=500 FAKE_STATUS=1 "${array[@]}" SLURM_ARRAY_TASK_ID=2 -- "$explore" --profile "$tmp/my site.profile"
[ "$status" = 1 ] || check "a share whose kest found something: status $status, not kest's 1 ($err)"
expectLines "share 2 of an array 1-3" "$out/share-2.json" \
    "explore|$target|--seed|77|--client|2/3|--ops|500|--reproducers|$out/reproducers-2|--json|--profile|$tmp/my site.profile"
[ -d "$out/reproducers-2" ] || check "share 2 made no folder $out/reproducers-2 for its reproducers"
[ -z "$(find "$out" -name '.share-*')" ] || check "a share left its report unrenamed: $(find "$out" -name '.share-*')"

# Share 3 of 8 again, alone in an array of its own: KEST_SHARES gives N; --time as KEST_TIME.
run "${all[@]}" KEST_TIME=60 KEST_SHARES=8 SLURM_JOB_ID=42 SLURM_ARRAY_TASK_MIN=3 SLURM_ARRAY_TASK_MAX=3 \
    SLURM_ARRAY_TASK_COUNT=1 SLURM_ARRAY_TASK_ID=3 -- "$explore"
[ "$status" = 0 ] || check "share 3 of 8 run again: status $status, not 0 ($err)"
expectLines "share 3 of 8 run again" "$out/share-3.json" \
    "explore|$target|--seed|77|--client|3/8|--time|60|--reproducers|$out/reproducers-3|--json"

# Each setting missing, a folder that is not one, a job that is no array, an array that is
# not 1-N: one line, status 2, and kest never started.
rm -f "$out"/share-*.json
run KEST_SEED=77 KEST_OUT="$out" "${array[@]}" SLURM_ARRAY_TASK_ID=1 -- "$explore"
expectError "KEST_TARGET missing" KEST_TARGET
run KEST_TARGET="$target" KEST_OUT="$out" "${array[@]}" SLURM_ARRAY_TASK_ID=1 -- "$explore"
expectError "KEST_SEED missing" KEST_SEED
run KEST_TARGET="$target" KEST_SEED=77 "${array[@]}" SLURM_ARRAY_TASK_ID=1 -- "$explore"
expectError "KEST_OUT missing" KEST_OUT
run KEST_TARGET="$target" KEST_SEED=77 KEST_OUT="$tmp/nowhere" "${array[@]}" SLURM_ARRAY_TASK_ID=1 -- "$explore"
expectError "KEST_OUT not a folder" "$tmp/nowhere"
run "${all[@]}" SLURM_JOB_ID=43 -- "$explore"
expectError "a job that is not an array" "--array=1-N"
run "${all[@]}" SLURM_JOB_ID=44 SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_MAX=7 SLURM_ARRAY_TASK_COUNT=8 \
    SLURM_ARRAY_TASK_ID=0 -- "$explore"
expectError "an array 0-7" "KEST_SHARES"
[ -z "$(ls "$out"/share-*.json 2>/dev/null)" ] || check "a run with a setting missing started kest"

# --- kest-merge.sbatch

run KEST_OUT="$out" -- "$merge"
expectError "a merge with no reports" "no share-K.json"
: >"$out/share-1.json"
: >"$out/share-2.json"
run KEST_OUT="$out" FAKE_STATUS=1 -- "$merge"
[ "$status" = 1 ] || check "a merge of a finding: status $status, not kest merge's 1 ($err)"
(cd "$tmp/work" && env -i PATH="$PATH" KEST="$tmp/kest" KEST_OUT="$out" timeout 20 bash "$merge" >"$tmp/merge.args")
expectLines "the merge's default" "$tmp/merge.args" "merge|$out/share-1.json|$out/share-2.json|--html|$out/report.html"
(cd "$tmp/work" && env -i PATH="$PATH" KEST="$tmp/kest" KEST_OUT="$out" timeout 20 bash "$merge" --junit - >"$tmp/merge.args")
expectLines "the merge with options" "$tmp/merge.args" "merge|$out/share-1.json|$out/share-2.json|--junit|-"
run -- "$merge"
expectError "a merge without KEST_OUT" KEST_OUT

# --- HTCondor's kest-explore.sh: share K of N from its arguments, in the job's own folder

run KEST_TARGET="$target" KEST_SEED=77 KEST_OPS=9 FAKE_STATUS=1 -- "$condor" 4 5 --timeout 30
[ "$status" = 1 ] || check "an HTCondor share whose kest found something: status $status, not kest's 1 ($err)"
expectLines "HTCondor share 4 of 5" "$tmp/work/share-4.json" \
    "explore|$target|--seed|77|--client|4/5|--ops|9|--reproducers|reproducers-4|--json|--timeout|30"
[ -d "$tmp/work/reproducers-4" ] || check "HTCondor share 4 made no folder reproducers-4 for HTCondor to bring back"
run KEST_SEED=77 -- "$condor" 1 5
expectError "HTCondor: KEST_TARGET missing" KEST_TARGET
run KEST_TARGET="$target" -- "$condor" 1 5
expectError "HTCondor: KEST_SEED missing" KEST_SEED
run KEST_TARGET="$target" KEST_SEED=77 -- "$condor"
expectError "HTCondor: no share given" "usage"

if [ "$failures" -gt 0 ]; then
    echo "job-scripts: $failures checks failed" >&2
    exit 1
fi
echo "job-scripts: the Slurm and HTCondor scripts make each share's kest command line, report and status"
