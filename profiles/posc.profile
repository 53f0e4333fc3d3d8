# posc: a data server that keeps a file only once its writer closed it
# (ofs.persist auto hold 0), as kest measures it with XRootD 5.5.3.
#
# CASE or KIND          OUTCOME             REASON
kestkill-abandoned      FAIL file missing   persist-on-close removes a file whose writer died before closing it, by design; see ofs.persist in the Open File System reference, https://xrootd.slac.stanford.edu/docs.html
killed-writer           found gone          persist-on-close removes a file whose writer died before closing it, by design; see ofs.persist in the Open File System reference, https://xrootd.slac.stanford.edu/docs.html
