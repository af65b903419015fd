# diskcensus and the SCSI devices behind a SCSI controller: a SAS disk with
# the vendor page 0xDC (reported with its fourteen page lines), a disk
# without it that answers the page the way emulated disks do (success,
# CHECK CONDITION, a zeroed buffer: reported with the standard inquiry), a
# disk that answers the page with a device error (standard inquiry; its
# eight-letter vendor runs into the product in its name), and an enclosure
# (not a disk: never reported). Every connect reports the disks again.
# scsiprobe then asks diskcensus for each device's name.
fs0:
load diskcensus.efi
connect -r
connect -r
scsiprobe.efi
reset -s
