# sysflash's main road with the staged image file marked as a system file
# (attributes archive and system). sysflash takes only plain archive files
# from the package folder, so after the approved dependency check it finds
# no image to flash and stops with Not Found.
map ramfs fs2:
fs0:
sysflash.efi /u puinput.xml
echo sysflash ended with %lasterror%
reset -s
