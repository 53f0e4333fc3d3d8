# http: a data server's HTTP door (XrdHttp) reached through the client's HTTP plug-in
# (XrdClHttp, Debian's xrootd-client-http-plugins), as kest measures it with XRootD
# 5.5.3. The plug-in spools what a client writes to a local file and uploads it whole at
# close (an HTTP PUT); it has no truncation and no write into an existing file.
# See https://github.com/xrootd/xrdcl-http (the plug-in) and https://xrootd.slac.stanford.edu/docs.html (XrdHttp).
#
# CASE or KIND                                 OUTCOME           REASON
kestpatch-10000-bytes,kestpatch-1000-bytes     FAIL status 255, stderr "nwrite=18446744073709551615\n", file unchanged   the HTTP plug-in refuses a Pwrite into an existing file opened read-write; see https://github.com/xrootd/xrdcl-http
kesttail-0-bytes,kesttail-10000-bytes          FAIL file unchanged   the HTTP plug-in takes a write at the end of an existing file opened read-write, and the service never gets it: the file keeps its size; see https://github.com/xrootd/xrdcl-http
kestpare-new-file                              FAIL file size 9999999   the HTTP plug-in has no truncation (Ftruncate: "Function not implemented"): the file keeps all it was written; see https://github.com/xrootd/xrdcl-http
kestgrow-new-file,kestgrow-longer-file         FAIL file size 4096   the HTTP plug-in has no truncation (Ftruncate: "Function not implemented"): the file is not extended; see https://github.com/xrootd/xrdcl-http
kestkill-abandoned                             FAIL file missing   the HTTP plug-in uploads a file at close: a writer killed before it leaves nothing on the service; see https://github.com/xrootd/xrdcl-http
refused-ftruncate                              found error "Function not implemented"   the HTTP plug-in has no truncation: Ftruncate fails with "Function not implemented"; see https://github.com/xrootd/xrdcl-http
refused-pwrite                                 found error "Not a directory"   the HTTP plug-in refuses a Pwrite into an existing file opened read-write; see https://github.com/xrootd/xrdcl-http
hung-fsync                                     found   Fsync through the HTTP plug-in does not return; see https://github.com/xrootd/xrdcl-http
killed-writer                                  found gone   the HTTP plug-in uploads a file at close: a writer killed before it leaves nothing on the service; see https://github.com/xrootd/xrdcl-http
refused-stat,refused-stat-door,refused-open-beside-writer   found error "No such file or directory"   a file created through the HTTP plug-in reaches the service only at close (an upload), so a Stat or another Open before that finds no file; see https://github.com/xrootd/xrdcl-http
refused-open-beside-reader                     found error "No such file or directory"   an Open for writing, after the file was created again through the first door and closed while the second door had it open for reading, finds no file ("No such file or directory"): the upload at close does not replace a file a reader holds; see https://github.com/xrootd/xrdcl-http
shared-refused-ftruncate                       found error "Function not implemented"   the HTTP plug-in has no truncation, which making a file that clients share takes (Ftruncate: "Function not implemented"): kest explore --clients makes no shared file through it; see https://github.com/xrootd/xrdcl-http
refused-pread                                  found error "Invalid cross-device link", error "File exists"   a Pread past what was written of a new file through the HTTP plug-in fails ("Invalid cross-device link") where POSIX returns 0 bytes, and a Pread through a descriptor opened read-write of a file created through the other door, before it was written, fails with "File exists"; see https://github.com/xrootd/xrdcl-http
fstat-after-create-door,fstat-after-create-other,fstat-after-pwrite-door   found stale   the HTTP plug-in answers Fstat with the size it saw at open: what another descriptor or client wrote or emptied since does not show; see https://github.com/xrootd/xrdcl-http
fault-write-after-restart     found other   over HTTP, an Fsync after the server was killed and restarted does not return within 30 s: the HTTP client has no bound of its own for a lost connection
