# A system-firmware update refused by the tool's own dependency check: the
# controller's firmware (1.29) is too old to check dependencies, the journal
# says 2.9.0 is installed, so 2.10.0 is an upgrade (versions compare field
# by field), and the manifest lists this system's id (0235). sysflash shows
# the refusal, waits for the operator's key and ends without flashing.
map ramfs fs2:
fs0:
sysflash.efi /u puinput.xml
echo sysflash ended with %lasterror%
reset -s
