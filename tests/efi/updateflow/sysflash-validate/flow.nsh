fs0:
map ramfs fs1:
if exist fs0:\fmpstore\system.ver then
  sysflash.efi /q puinput.xml
  echo sysflash validation ended with %lasterror%
  reset -s
endif
sysflash.efi /u puinput.xml
echo sysflash update ended with %lasterror%
reset
