# packprobe through the compression service: a text compressed and
# decompressed as a zlib stream, as gzip (replacing a longer file) and as a
# zip archive unpacked into a new folder and into a folder with a file of
# its own; the refusals before any file is touched, a missing input, an
# output that is the input (in another case; with trailing dots and blanks,
# which FAT drops), an option that names no member (empty output) and a
# decompression of data that is not compressed over an earlier output
# (printed, its status returned, the earlier output whole and nothing else
# left).
fs0:
packprobe.efi -?
packprobe.efi -c report.txt
echo %lasterror%
packprobe.efi -c missing.txt out.z
echo %lasterror%
packprobe.efi -c report.txt report.z
packprobe.efi -d report.z report.out
packprobe.efi -gc report.txt report.gz
packprobe.efi -gd report.gz report2.txt
packprobe.efi -zc report.txt report.zip
packprobe.efi -zd report.zip unpacked
ls unpacked
packprobe.efi -zd report.zip old
packprobe.efi -gc report.txt REPORT.TXT
echo %lasterror%
packprobe.efi -zc report.txt "Report.txt . "
echo %lasterror%
packprobe.efi -x report.txt empty.out
packprobe.efi -d report.txt report.out
echo %lasterror%
reset -s
