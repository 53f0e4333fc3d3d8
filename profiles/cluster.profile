# cluster: a manager (redirector) and two data servers, each an xrootd with its cmsd, as
# kest measures it with XRootD 5.5.3. The manager drops a data server that went away after
# 10 s (cms.delay drop 10), so that a fault case takes seconds.
#
# CASE or KIND          OUTCOME       REASON
fault-stale-copy        found stale   a data server that comes back with an old copy of a file made again elsewhere while it was down is taken back with it: both hold the name, and the manager answers Stat (and sends readers) with the old copy, 1 MiB for the new file's 3 MiB
stat-after-pwrite-with-server-kill,stat-after-pwrite-other-with-server-kill,stat-after-pwrite-door-with-server-kill,pread-after-pwrite-with-server-kill,pread-after-pwrite-other-with-server-kill,pread-after-pwrite-door-with-server-kill,read-back-after-pwrite-with-server-kill,read-back-after-pwrite-door-with-server-kill,read-back-door-after-pwrite-with-server-kill,read-back-door-after-pwrite-door-with-server-kill,stat-after-create-with-server-kill,stat-after-create-other-with-server-kill,stat-after-create-door-with-server-kill,read-back-after-create-with-server-kill,read-back-door-after-create-with-server-kill   found stale   a data server that comes back with an old copy of a file made again elsewhere while it was down is taken back with it: the manager answers with the old copy
