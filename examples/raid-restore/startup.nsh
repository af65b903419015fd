# The controller's stored configuration (FS0:\stored.xml: RAID 1 "System" on
# the disks of slots 0-1, a secured RAID 5 "Data" on slots 2-4, slot 5 a
# global hot spare, the controller's key) restored after the configuration
# was wiped and the disk of slot 3 replaced by a larger one, from another
# machine, in slot 7. The verify reports the changed settings; the restore
# clears the foreign configuration, applies the stored settings, maps the
# stored disk of slot 3 onto the disk in slot 7, makes both virtual disks
# again (the RAID 5 unsecured: there is no key to secure it with) and the hot
# spare, and returns its result log. The state shows the controller after it.
fs0:
load markupcore.efi
load arraykeeper.efi
connect -r
zynengine.efi -instance 1 -mode Restore -nopreservevd -keep stored.xml -verify -restore
reset -s
