#!/bin/bash
# Joins the reports of the shares kest-explore.sbatch left in KEST_OUT into one report:
# run it after the array, whatever its tasks came to (kest-explore.sbatch tells how):
#   sbatch --dependency=afterany:JOBID kest-merge.sbatch
# Settings, from the environment of the submission:
#   KEST_OUT  the folder of the shares' reports, share-K.json (required)
#   KEST      the kest program (default: kest, found on the PATH)
# Further arguments of the script are kest merge's format options; without any, the
# merged report is written as an HTML page, $KEST_OUT/report.html, and as text to the
# job's output. The job ends with kest merge's status: 0 when the shares found nothing
# that no profile knows, 1 when one did, 2 when a report could not be read or joined.
#
#SBATCH --job-name=kest-merge
#SBATCH --output=kest-merge-%j.out
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=00:10:00
set -uo pipefail

fail() {
    echo "kest-merge.sbatch: $*" >&2
    exit 2
}

[ -n "${KEST_OUT:-}" ] || fail "KEST_OUT is not set: the folder of the shares' reports"
[ -d "$KEST_OUT" ] || fail "KEST_OUT ($KEST_OUT) is not a folder"
shopt -s nullglob
reports=("$KEST_OUT"/share-*.json)
[ ${#reports[@]} -gt 0 ] || fail "no share-K.json in $KEST_OUT: did the array's tasks run?"
[ $# -gt 0 ] || set -- --html "$KEST_OUT/report.html"
exec "${KEST:-kest}" merge "${reports[@]}" "$@"
