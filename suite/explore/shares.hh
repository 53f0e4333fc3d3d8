// An exploring shared out among several clients, each exploring its own share of the
// run's sequences (kest explore --clients N on this host, --client K/N on many), joined
// back into one target's result: the operations of all, each kind found once with every
// client that met it.
#pragma once

#include "cases/result.hh"

#include <string>
#include <vector>

namespace kest::explore {

// Whether `t` is one client's share of an exploring, or shares joined.
bool isShare(const TargetResult &t);

// The shares of one exploring (one target, one seed, one number of clients) as one
// target: counts summed, each kind found once, its case telling every client that met it
// and failing when any of theirs did; a share that is missing, or that ended early, is
// said in the case "explored". Throws std::runtime_error when they are not the shares of
// one exploring (another seed, another number of clients, one client twice).
TargetResult joinShares(const std::vector<TargetResult> &shares);

} // namespace kest::explore
