# packprobe in QEMU + OVMF (tests/efi/updateflow/run.sh tests/efi/packprobe).
# First without a compression service (Not Found, silent); then packstub.efi
# plays the service: a missing argument, a missing input, the gzip, zlib
# and zip round trips on this FAT disk (sample.gz replaces a longer file of
# that name), an input that is no zlib stream, an option that names no
# member, outputs that are the input under other spellings (a trailing dot
# or blank, "SAMPLE.XML . .", the 8.3 short name of a long name) refused,
# the same name in another folder or on the second disk written, and an
# archive whose folder is
# named like the unpacking folder refused, as is an archive inside the
# output folder holding a file in its own place (SELF.ZIP for self.zip).
# The disks are read back after the run (case.sh).
fs0:
packprobe.efi -gc sample.xml sample.gz
echo %lasterror%
load packstub.efi
packprobe.efi -gc sample.xml
echo %lasterror%
packprobe.efi -gc nothere.xml nothere.gz
echo %lasterror%
packprobe.efi -gc sample.xml sample.gz
echo %lasterror%
packprobe.efi -gd sample.gz sample-gz.xml
packprobe.efi -c sample.xml sample.z
packprobe.efi -d sample.z sample-z.xml
packprobe.efi -zc sample.xml sample.zip
packprobe.efi -zd sample.zip unpacked
echo %lasterror%
packprobe.efi -d sample.xml bad.xml
echo %lasterror%
packprobe.efi -x sample.xml empty.out
echo %lasterror%
packprobe.efi -c sample.xml sample.xml.
echo %lasterror%
packprobe.efi -gc sample.xml "sample.xml "
echo %lasterror%
packprobe.efi -zc sample.xml "SAMPLE.XML . ."
echo %lasterror%
packprobe.efi -c longinputname.xml LONGIN~1.XML
echo %lasterror%
packprobe.efi -gd longinputname.xml sub\..\longin~1.xml
echo %lasterror%
packprobe.efi -c longfoldername\sample.xml LONGFO~1\SAMPLE.XML
echo %lasterror%
packprobe.efi -c sample.xml sub\sample.xml
echo %lasterror%
packprobe.efi -c sample.xml fs1:\sample.xml
echo %lasterror%
packprobe.efi -zd odd.zip outdir
echo %lasterror%
packprobe.efi -zd outdir\self.zip outdir
echo %lasterror%
reset -s
