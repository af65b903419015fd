# Four RAID controllers verified against their stored documents
# (FS0:\stored-N.xml, each taken from the controller as it was):
#   1  the controller was replaced by another of the same model (its WWN):
#      part replacement, 0x2;
#   2  two settings were changed (uncertified disks, copy back): a
#      configuration change, 0x100 (the uncertified mode is also reported on
#      the console);
#   3  firmware 25.5.9.0001 became 25.5.10.0001: higher, 0x80 (versions of
#      other lengths compare by their numbers);
#   4  firmware 25.10.1 became 25.9.31: lower, 0x40 (versions of the same
#      length compare by their numbers too; only equal numbers leave it to
#      the text, which would have put 25.9.31 higher).
fs0:
load markupcore.efi
load arraykeeper.efi
connect -r
zynengine.efi -instance 1 -keep stored-1.xml -verify
zynengine.efi -instance 2 -keep stored-2.xml -verify
zynengine.efi -instance 3 -keep stored-3.xml -verify
zynengine.efi -instance 4 -keep stored-4.xml -verify
reset -s
