# What the XRootD client's POSIX layer (XrdPosixXrootd, libXrdPosix) does on every
# service, as kest measures it with XRootD 5.5.3: it keeps its own idea of an open file's
# size. Applies to every target, a URL too.
#
# CASE or KIND              OUTCOME       REASON
fstat-after-ftruncate       found held    Fstat on an open file keeps the size from before Ftruncate: the POSIX layer answers Fstat from the size it holds and does not update it on a truncation (a file re-read after close is right); see XrdPosixXrootd::Fstat and ::Ftruncate in xrootd's src/XrdPosix/XrdPosixXrootd.cc
fstat-after-empty-pwrite    found held    a Pwrite of 0 bytes past the end grows the size Fstat reports: the POSIX layer takes the offset as the new end without bytes written (POSIX: a write of nothing changes nothing); see XrdPosixXrootd::Pwrite in xrootd's src/XrdPosix/XrdPosixXrootd.cc
