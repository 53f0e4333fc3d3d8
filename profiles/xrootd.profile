# What xrootd itself does in every configuration kest starts, as kest measures it with
# XRootD 5.5.3: it locks a file against a second open of another mode (the
# `all.export ... nolock` option lifts it), where POSIX lets any number of descriptors
# open a file. And what kest explore reads in its log: a read after a cut on the same open
# file fails in the server, unseen by the client.
#
# CASE or KIND                  OUTCOME   REASON
refused-open-beside-writer      found error "Resource deadlock avoided"   xrootd refuses an open of a file another client has open for writing ("Resource deadlock avoided"): its file locking, off with all.export PATH nolock; see all.export in the Open File System reference, https://xrootd.slac.stanford.edu/docs.html
refused-open-beside-reader      found error "Resource deadlock avoided"   xrootd refuses an open for writing of a file another client has open for reading ("Resource deadlock avoided"): its file locking, off with all.export PATH nolock; see all.export in the Open File System reference, https://xrootd.slac.stanford.edu/docs.html
shared-refused-open-read-write,shared-refused-open-read-only   found error "Resource deadlock avoided"   xrootd refuses an open of a file that another client has open, for writing beside any descriptor and for reading beside a writer ("Resource deadlock avoided"): the same file locking as refused-open-beside-writer and -reader, off with all.export PATH nolock
server-sendfile-failure         found line "Unable to send file to", line "(sendfile failure)"   xrootd serves a read after Ftruncate on the same open file with sendfile() from the size before the cut: the send fails ("Unable to send file", "disc (sendfile failure)") and the client is dropped; the client library logs in again and repeats the read, which returns the right bytes. kest has not seen it over TLS, HTTP, the integrity layer or the cache
fault-full-disk               found other   a write that only partly fits on a full disk is reported whole: Pwrite returns all its bytes, Fstat the size they make, Fsync and Close 0, and the file holds only what fitted (xrootd 5.5.3 passes the file system's short write on as a whole one)
fault-rollback-while-open     found stale, other   a file rolled back in the export while its server was down goes on being read through the descriptor opened before, without an error: the client reopens it by path and checks nothing, so the rolled-back bytes are read as the acknowledged ones
