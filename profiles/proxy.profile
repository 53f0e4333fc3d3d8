# proxy: a forwarding proxy (pss.origin) in front of a data server, as kest measures it
# with XRootD 5.5.3. Its client meets the origin's file locking when the second door (the
# origin itself) holds the file open in another mode, and the proxy passes that refusal on
# with the one error code it has for errors it cannot name.
#
# CASE or KIND                  OUTCOME                                                    REASON
refused-open-beside-writer      found error "Resource deadlock avoided", error "No such device"   xrootd refuses an open of a file another client has open for writing: its file locking, off with all.export PATH nolock (see all.export in the Open File System reference, https://xrootd.slac.stanford.edu/docs.html); when the writer is a client of the origin, the origin refuses the proxy's open with "Resource deadlock avoided" and the proxy answers its client with kXR_FSError, which the client reads as "No such device" (XProtocol::mapError has no code for EDEADLK)
refused-open-beside-reader      found error "Resource deadlock avoided", error "No such device"   xrootd refuses an open for writing of a file another client has open for reading: its file locking, off with all.export PATH nolock (see all.export in the Open File System reference, https://xrootd.slac.stanford.edu/docs.html); when the reader is a client of the origin, the origin refuses the proxy's open with "Resource deadlock avoided" and the proxy answers its client with kXR_FSError, which the client reads as "No such device" (XProtocol::mapError has no code for EDEADLK)
