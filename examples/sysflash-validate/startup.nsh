# The post-update run after the restart: the system firmware reports the
# version of the package in "current", so the validation succeeds and the
# new version is recorded in the controller's journal.
map ramfs fs2:
fs0:
sysflash.efi /q puinput.xml
echo sysflash ended with %lasterror%
reset -s
