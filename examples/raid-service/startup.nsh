# One RAID controller behind the RAID management service: two enclosures of
# twelve disks, three virtual disks (one secured with the controller's key),
# a global and a dedicated hot spare, a foreign disk and a disk locked by
# another controller's key. The script only looks; the state report shows
# the live configuration the service answers with and its command log.
echo RAID management service ready
