# The system's main road: the update framework runs sysflash with an input
# document. sysflash mounts the staged package on "TOL022", has the management
# controller check its dependencies (approved), flashes the image through the
# firmware-management protocol and records the result in the controller's
# journal.
map ramfs fs2:
fs0:
sysflash.efi /u puinput.xml
echo sysflash ended with %lasterror%
reset -s
