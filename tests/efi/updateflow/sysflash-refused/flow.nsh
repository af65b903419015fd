fs0:
map ramfs fs1:
sysflash.efi /u puinput.xml
echo sysflash ended with %lasterror%
reset -s
