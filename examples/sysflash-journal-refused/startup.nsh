# A system-firmware update whose journal record the management controller
# refuses once (the fault switch in machine.json: the next update answers
# completion code 0xC1 and is not carried out). The controller's journal
# status then reports 0xC1, so sysflash's status polls all fail: it prints the
# failed journal update, stores error code 3057 and still ends with 0. The
# second run's record is taken: a refusal lasts until a journal command is
# carried out. "from": 1 in place of "next": 1 refuses every update.
map ramfs fs2:
fs0:
sysflash.efi /u puinput.xml
echo sysflash ended with %lasterror%
sysflash.efi /u puinput.xml
echo sysflash ended with %lasterror%
reset -s
