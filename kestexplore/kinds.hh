// The kinds of finding, each built here and only here, and the grammar of all of them
// (isKind, which a profile's `found` line is checked by). A kind names what went wrong by
// the call that saw it and, where it saw what an earlier operation made, by that
// operation (the maker):
//
//     refused-CALL[-door]        a call refused ("refused-ftruncate", "refused-open-read-write-door")
//     refused-open-beside-writer|reader
//                                an open refused beside a descriptor that writes or reads
//     refused-open-MODE[-door]-after-other-door
//                                an open refused once the other door had the file open
//     hung-CALL[-door]           a call that did not return within its bound
//     odd-return-CALL[-door]     a call that failed returning other than -1 (a negative
//                                errno in place of -1 and errno)
//     short-pwrite[-door]        a write that wrote less than it was given
//     SEEN-after-MAKER[-door|-other]
//                                pread, fstat or stat saw other than what MAKER made (pwrite,
//                                ftruncate, create, empty-pwrite, rewrite: the export's file
//                                rewritten behind the service), through the other door or
//                                on another descriptor of the same door
//     read-back[-door]-after-MAKER[-door]
//                                the file read back at the end, through the first door or the
//                                second, is not what MAKER made
//     killed-writer              the file a killed writer left is not what it wrote
//     CALL-after-rollback|rewrite
//                                a call through a descriptor opened before the file was
//                                rolled back (or rewritten) in the export succeeded, as if
//                                nothing had happened
//     KIND-with-FAULT            any of these in a sequence after a fault kest made to the
//                                service (FAULT: server-kill, server-restart, server-pause,
//                                origin-kill, origin-restart, origin-pause, disk-full,
//                                rollback, rewrite, cut-at-REQUEST, stall-at-REQUEST, REQUEST being
//                                open, read, write, sync, truncate, close or stat), where
//                                MAKER may also be failed-pwrite: what a
//                                Pwrite that failed wrote all the same
//
// kest adds the server's own kinds, "server-" and a pattern of its log (suite/explore).
#pragma once

#include "kestexplore/ops.hh"

#include <string>

namespace kest::kestexplore {

// The call `op` makes as a kind names it: "open-read-write", "pread-door".
std::string callSlug(const Op &op);

std::string refusedKind(const Op &op);
std::string hungKind(const Op &op);
std::string oddReturnKind(const Op &op);
std::string shortKind(const Op &op);
// `writer`: beside a descriptor that writes; else beside one that reads.
std::string besideKind(bool writer);
std::string afterOtherDoorKind(const Op &open);

// How a call that saw something stands to the operation that made it.
enum class Standing { Same, Other, OtherDoor }; // the same descriptor, another of its door, the other door
// `seen`: Pread, Fstat or Stat; `maker`: "pwrite", "ftruncate", "create" or "empty-pwrite".
std::string afterKind(Verb seen, const std::string &maker, Standing standing);
// `door`: read back through the second door; `makerDoor`: the maker came through the second door.
std::string readBackKind(bool door, const std::string &maker, bool makerDoor);

extern const char *const killedKind;

// The fault a kind names: "server-kill", "disk-full", "rollback", "cut-at-write".
std::string faultSlug(const Op &fault);
// A kind met in a sequence after the fault `slug`: "read-back-after-pwrite-with-disk-full".
std::string withFault(const std::string &kind, const std::string &slug);
// A call through a descriptor that a rollback (or a rewrite, `change`) crossed, which
// succeeded: "pread-after-rollback", "pread-after-rewrite".
std::string afterRollbackKind(const Op &op, Verb change = Verb::Rollback);
// The maker of what a Pwrite that failed wrote all the same.
extern const char *const failedWriteMaker;

// Whether `name` is a kind the model, the driver or its watchdog can give.
bool isKind(const std::string &name);

} // namespace kest::kestexplore
