# A system-firmware update that the management controller refuses: the
# controller's dependency answer fails, sysflash shows the dependencies in a
# message box, waits for the operator's key and ends without flashing.
map ramfs fs2:
fs0:
sysflash.efi /u puinput.xml
echo sysflash ended with %lasterror%
reset -s
