fs0:
map ramfs fs1:
arrayflash.efi /u puinput.xml
echo arrayflash ended with %lasterror%
reset -s
