# A system-firmware update whose flash fails: the firmware refuses the image
# in SetImage, and as the input document allows rollback, sysflash puts the
# package of "previous" back in "current". The exit status is the flash's
# error (EFI_DEVICE_ERROR, sign-extended from 32 bits). Both packages hold a
# README and a docs folder whose files have the same sizes and other bytes:
# they come back too, byte for byte.
map ramfs fs2:
fs0:
sysflash.efi /u puinput.xml /s
echo sysflash ended with %lasterror%
reset -s
