# csi: a data server with the integrity layer, as kest measures it with XRootD 5.5.3.
#
# CASE or KIND          OUTCOME             REASON
fault-pause-during-write      found other   a write that failed because the paused server did not answer within the request bound (an error after the client's 5 s, "stale file handle") lands all the same once the server resumes (not seen over TLS, with tokens or over HTTP)
