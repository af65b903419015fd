# Programs by name: the current folder, then the path; not beside the script.
echo == programs
echo %path%
both
echo %lasterror%
fs1:
locprobe
echo %lasterror%
fs0:\progs\beside.nsh
echo %lasterror%
fs0:
