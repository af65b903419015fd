fs0:
map ramfs fs1:
sysflash.efi /u puinput.xml /s
echo first sysflash ended with %lasterror%
sysflash.efi /u puinput.xml /s
echo second sysflash ended with %lasterror%
reset -s
