#include "explore/shrink.hh"

#include <unordered_set>

namespace kest::explore {

using namespace kestexplore;

namespace {

// `ops` without the operations that could not come where they are: those the model does not
// allow after the ones kept, and a kill that is not the last.
Sequence valid(const Sequence &ops)
{
    Model model;
    Sequence kept;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Op &op = ops[i];
        if ((op.verb == Verb::Kill && i + 1 != ops.size()) || !model.allows(op)) continue;
        model.apply(op, kept.size());
        kept.push_back(op);
    }
    return kept;
}

// The operations up to the finding's: those after it did not run. A finding of the read-back
// at the end (at the sequence's size) keeps them all.
Sequence upTo(const Sequence &ops, std::size_t index)
{
    return index < ops.size() ? Sequence(ops.begin(), ops.begin() + index + 1) : ops;
}

class Shrinker {
public:
    Shrinker(const Sequence &failing, const Finding &finding, const Replay &replay, std::size_t maxReplays)
        : best_{upTo(failing, finding.index), finding, 0}, replay_(replay), maxReplays_(maxReplays)
    {
    }

    Shrunk run()
    {
        std::size_t chunk = best_.ops.size() / 2;
        while (chunk >= 1 && !spent()) {
            bool removed = false;
            for (std::size_t at = 0; at < best_.ops.size() && !spent();) {
                if (tryWithout(at, chunk)) removed = true;
                else at += chunk; // the same place now holds what came after the chunk
            }
            // Single operations again until none can go: a removal can let another go.
            if (chunk > 1) chunk /= 2;
            else if (!removed) break;
        }
        return best_;
    }

private:
    bool spent() const { return best_.replays >= maxReplays_; }

    // Replays the best sequence without [at, at + chunk) (and what could then no longer
    // come); keeps it when it gives the kind.
    bool tryWithout(std::size_t at, std::size_t chunk)
    {
        Sequence candidate(best_.ops.begin(), best_.ops.begin() + at);
        if (at + chunk < best_.ops.size()) candidate.insert(candidate.end(), best_.ops.begin() + at + chunk, best_.ops.end());
        candidate = valid(candidate);
        if (candidate.empty() || !tried_.insert(describe(candidate)).second) return false;
        ++best_.replays;
        const std::optional<Finding> seen = replay_(candidate);
        if (!seen || !sameFinding(*seen, best_.finding)) return false;
        best_.ops = upTo(candidate, seen->index);
        best_.finding = *seen;
        return true;
    }

    Shrunk best_;
    const Replay &replay_;
    const std::size_t maxReplays_;
    std::unordered_set<std::string> tried_; // the candidates replayed, as text
};

} // namespace

Shrunk shrink(const Sequence &failing, const Finding &finding, const Replay &replay, std::size_t maxReplays)
{
    return Shrinker(failing, finding, replay, maxReplays).run();
}

} // namespace kest::explore
