/*
 * Turns what a check saw, given as operations, verbs and flags, into the text name of a finding,
 * and tells whether a given text is such a name. Small builders join fixed words with the slug of
 * a call or of a fault. isKind runs those same builders over the combinations it accepts and keeps
 * the results in a set made on its first call, so a change of wording in a builder reaches the
 * check too. A new form of name must also be added to isKind's enumeration, or it is rejected.
 */
#include "kestexplore/kinds.hh"

#include <cctype>
#include <set>

namespace kest::kestexplore {

namespace {

// Whoever made a part of the file or its size, as a kind names it.
constexpr const char *makers[] = {"pwrite", "ftruncate", "create", "empty-pwrite", "rewrite"};

// Every fault as a kind names it.
const std::set<std::string> &faultSlugs()
{
    static const std::set<std::string> all = [] {
        // These three are written out and must match what faultSlug returns; the rest go through
        // faultSlug itself.
        std::set<std::string> slugs{"disk-full", "rollback", "rewrite"};
        for (Verb verb : {Verb::Server, Verb::Origin})
            for (Action action : {Action::Kill, Action::Restart, Action::Pause}) {
                Op op{verb};
                op.action = action;
                slugs.insert(faultSlug(op));
            }
        for (Verb verb : {Verb::Cut, Verb::Stall})
            for (Request request : allRequests) {
                Op op{verb};
                op.request = request;
                slugs.insert(faultSlug(op));
            }
        return slugs;
    }();
    return all;
}

const char *seenWord(Verb seen) { return seen == Verb::Pread ? "pread" : seen == Verb::Fstat ? "fstat" : "stat"; }

} // namespace

// A const at namespace scope is local to its file by default; the extern declarations in the
// header give these two external linkage.
const char *const killedKind = "killed-writer";
const char *const failedWriteMaker = "failed-pwrite";

// Only server and origin faults use the action, and only cuts and stalls the request. Any verb
// without a case comes out as "rollback", so pass nothing but faults.
std::string faultSlug(const Op &fault)
{
    const char *action = fault.action == Action::Kill ? "kill" : fault.action == Action::Restart ? "restart" : "pause";
    switch (fault.verb) {
    case Verb::Server: return std::string("server-") + action;
    case Verb::Origin: return std::string("origin-") + action;
    case Verb::Disk: return "disk-full";
    case Verb::Cut: return std::string("cut-at-") + requestWord(fault.request);
    case Verb::Stall: return std::string("stall-at-") + requestWord(fault.request);
    case Verb::Rewrite: return "rewrite";
    default: return "rollback";
    }
}

std::string withFault(const std::string &kind, const std::string &slug) { return kind + "-with-" + slug; }

std::string afterRollbackKind(const Op &op, Verb change)
{
    return callSlug(op) + (change == Verb::Rewrite ? "-after-rewrite" : "-after-rollback");
}

std::string callSlug(const Op &op)
{
    std::string s;
    // The cast to unsigned char is needed because std::tolower is undefined for a negative char.
    for (char c : callName(op)) s += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (op.slot == Slot::Door) s += "-door";
    return s;
}

std::string refusedKind(const Op &op) { return "refused-" + callSlug(op); }
std::string oddReturnKind(const Op &op) { return "odd-return-" + callSlug(op); }
std::string hungKind(const Op &op) { return "hung-" + callSlug(op); }
std::string shortKind(const Op &op) { return "short-" + callSlug(op); }
std::string besideKind(bool writer) { return std::string("refused-open-beside-") + (writer ? "writer" : "reader"); }
std::string afterOtherDoorKind(const Op &open) { return refusedKind(open) + "-after-other-door"; }

std::string afterKind(Verb seen, const std::string &maker, Standing standing)
{
    return std::string(seenWord(seen)) + "-after-" + maker +
           (standing == Standing::OtherDoor ? "-door" : standing == Standing::Other ? "-other" : "");
}

// The last "-door" means that the maker used the other door than the reader, not that it used the
// second one: with both flags true the name is "read-back-door-after-pwrite", with only `door`
// true "read-back-door-after-pwrite-door".
std::string readBackKind(bool door, const std::string &maker, bool makerDoor)
{
    return std::string("read-back") + (door ? "-door" : "") + "-after-" + maker + (makerDoor != door ? "-door" : "");
}

bool isKind(const std::string &name)
{
    static const std::set<std::string> kinds = [] {
        std::set<std::string> all{killedKind, besideKind(true), besideKind(false)};
        for (Verb verb : allVerbs) {
            if (verb == Verb::Kill || isFault(verb)) continue;
            // callSlug marks only Slot::Door, so A stands for the other slots. Modes that give the
            // same slug collapse in the set.
            for (Slot slot : {Slot::A, Slot::Door})
                for (Mode mode : {Mode::ReadOnly, Mode::ReadWrite, Mode::Create}) {
                    Op op;
                    op.verb = verb;
                    op.slot = slot;
                    op.mode = mode;
                    all.insert(refusedKind(op));
                    all.insert(hungKind(op));
                    all.insert(oddReturnKind(op));
                    if (onDescriptor(verb) && verb != Verb::Close)
                        for (Verb change : {Verb::Rollback, Verb::Rewrite}) all.insert(afterRollbackKind(op, change));
                    if (verb == Verb::Open) all.insert(afterOtherDoorKind(op));
                    if (verb == Verb::Pwrite) all.insert(shortKind(op));
                }
        }
        // Each maker gives nine names from afterKind (three calls by three standings) and four
        // from readBackKind.
        for (const char *maker : makers) {
            for (Verb seen : {Verb::Pread, Verb::Fstat, Verb::Stat})
                for (Standing s : {Standing::Same, Standing::Other, Standing::OtherDoor}) all.insert(afterKind(seen, maker, s));
            for (bool door : {false, true})
                for (bool makerDoor : {false, true}) all.insert(readBackKind(door, maker, makerDoor));
        }
        // After a fault, what a failed write wrote all the same is a maker too.
        for (Verb seen : {Verb::Pread, Verb::Fstat, Verb::Stat})
            for (Standing s : {Standing::Same, Standing::Other, Standing::OtherDoor})
                all.insert(afterKind(seen, failedWriteMaker, s));
        for (bool door : {false, true})
            for (bool makerDoor : {false, true}) all.insert(readBackKind(door, failedWriteMaker, makerDoor));
        return all;
    }();
    // The set also holds the failed-pwrite names, which count only with a fault suffix, so a bare
    // one is turned down here.
    if (kinds.count(name) > 0) return name.find(failedWriteMaker) == std::string::npos;
    for (const std::string &fault : faultSlugs()) {
        // An empty kind leaves just the joint and the slug, "-with-disk-full". For
        // "killed-writer-with-disk-full" the last 15 of 28 characters match, and the 13 left,
        // "killed-writer", are looked up. A name with two fault suffixes fails, since what is left
        // still carries one.
        const std::string suffix = withFault("", fault);
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return kinds.count(name.substr(0, name.size() - suffix.size())) > 0;
    }
    return false;
}

} // namespace kest::kestexplore
