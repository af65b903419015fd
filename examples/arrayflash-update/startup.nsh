# A RAID-controller firmware update: of the two controllers, only the one
# whose PCI ids the input document lists is updated. Its firmware store
# reports two images, so the package's ".fw" file goes to the first and its
# ".rom" file to the second; the driver still names the controller
# afterwards. The new version runs after the restart.
map ramfs fs2:
fs0:
arrayflash.efi /u puinput.xml
echo arrayflash ended with %lasterror%
reset -s
