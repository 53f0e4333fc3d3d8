# csi: a data server whose storage is wrapped in the integrity-checking layer
# (ofs.osslib ++ libXrdOssCsi.so), as kest measures it with XRootD 5.5.3. It keeps a
# checksum of each page beside the file, and refuses to read a page whose bytes no longer
# match it.
#
# CASE or KIND                  OUTCOME   REASON
fault-rollback-while-open,fault-rewrite-while-open,fault-fresh-read-after-rewrite   found error "Numerical argument out of domain"   a file cut or rewritten in the export behind the integrity layer's back cannot be read any more: each read of a changed page fails ("Numerical argument out of domain", EDOM) where POSIX has what the export now holds; the layer catches the change, and the file stays unreadable until its checksums are made again
refused-pread-with-rewrite,refused-pread-door-with-rewrite,refused-pread-with-rollback,refused-pread-door-with-rollback   found error "Numerical argument out of domain"   a file cut or rewritten in the export behind the integrity layer's back cannot be read any more: each read of a changed page fails ("Numerical argument out of domain", EDOM); the layer catches the change
