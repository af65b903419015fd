fs0:
map ramfs fs1:
arrayflash.efi /u puinput.xml
echo first arrayflash ended with %lasterror%
arrayflash.efi /u puinput.xml
echo second arrayflash ended with %lasterror%
reset -s
