# sysflash's main road on a machine whose RAM disk holds only 8 KiB (two
# 4 KiB clusters) and whose firmware store reports its version without a
# name (VersionName NULL). The dependency check and the flash go through;
# the RAM disk then has no room left for the journal's input document, which
# is created empty, so the journal record cannot be made and sysflash fails.
map ramfs fs2:
fs0:
sysflash.efi /u puinput.xml
echo sysflash ended with %lasterror%
reset -s
