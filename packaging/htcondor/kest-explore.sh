#!/bin/bash
# The executable of kest-explore.sub: runs share K of N of one kest explore run in the job's
# working folder, where it leaves share-K.json (the share's --json report) and
# reproducers-K/ (its reproducers) for HTCondor to bring back to the submitting host.
#
# usage: kest-explore.sh K N [KEST EXPLORE OPTION...]
# Settings, from the job's environment (kest-explore.sub sets them):
#   KEST_TARGET  the directory to explore, root://host:port//path/dir/ (required)
#   KEST_SEED    the seed of the whole run, the same for every share (required)
#   KEST         the kest program (default: kest, found on the PATH)
#   KEST_OPS     operations each share runs (kest explore --ops)
#   KEST_TIME    seconds each share explores (kest explore --time)
# The job ends with kest's status: 0 when the share found nothing that no profile knows, 1
# when it found something, 2 on a usage or environment error; its report is written in
# each of these cases, and HTCondor brings it back whatever the status.
set -uo pipefail

fail() {
    echo "kest-explore.sh: $*" >&2
    exit 2
}

[ $# -ge 2 ] || fail "usage: kest-explore.sh K N [KEST EXPLORE OPTION...]"
share=$1 shares=$2
shift 2
[ -n "${KEST_TARGET:-}" ] || fail "KEST_TARGET is not set: the directory to explore, as root://host:port//path/dir/"
[ -n "${KEST_SEED:-}" ] || fail "KEST_SEED is not set: every share of a run explores from the same seed"

args=(explore "$KEST_TARGET" --seed "$KEST_SEED" --client "$share/$shares")
[ -z "${KEST_OPS:-}" ] || args+=(--ops "$KEST_OPS")
[ -z "${KEST_TIME:-}" ] || args+=(--time "$KEST_TIME")
mkdir -p "reproducers-$share" || fail "cannot make reproducers-$share"
args+=(--reproducers "reproducers-$share" --json "$@")

# kest takes this shell's place, so that condor_rm's SIGTERM, which HTCondor sends to the
# job's own process, reaches it: kest stops its probes, removes its files on the service and
# ends (without a report). --deadline SEC among the options stops a share in time instead,
# with a report of what it ran.
exec "${KEST:-kest}" "${args[@]}" >"share-$share.json"
