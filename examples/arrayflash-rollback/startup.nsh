# A RAID-controller firmware update that fails half-way: the controller
# takes the ".fw" image but refuses the ".rom" one in SetImage. As the input
# document allows rollback, arrayflash puts the package of "previous" back
# in "current" and removes "previous". The exit status is the update tools'
# generic failure (0xB0000001, sign-extended from 32 bits). The former
# package's README (the rejected one's size) and tools folder come back, and
# the rejected package's CHANGES file goes.
map ramfs fs2:
fs0:
arrayflash.efi /u puinput.xml
echo arrayflash ended with %lasterror%
ls frmw:\25114\current
reset -s
