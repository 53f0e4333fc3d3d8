# posc: a data server that keeps a file only once its writer closed it
# (ofs.persist auto hold 0), as kest measures it with XRootD 5.5.3.
#
# CASE or KIND          OUTCOME             REASON
kestkill-abandoned      FAIL file missing   persist-on-close removes a file whose writer died before closing it, by design; see ofs.persist in the Open File System reference, https://xrootd.slac.stanford.edu/docs.html
killed-writer           found gone          persist-on-close removes a file whose writer died before closing it, by design; see ofs.persist in the Open File System reference, https://xrootd.slac.stanford.edu/docs.html
fault-kill-before-close,fault-write-after-restart   found gone   persist-on-close and a server killed and restarted before the close: the restarted server removes the unfinished file, and the client's Close sends nothing and returns 0
fault-rollback-while-open     found gone, stale, other   persist-on-close and a server killed for the rollback before the close: the restarted server removes the unfinished file, and the client's Close returns 0
