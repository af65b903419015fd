# mkdir: new, existing, nested, unmapped volume, under a file.
echo == mkdir
mkdir mk1
echo %lasterror%
mkdir mk1
echo %lasterror%
mkdir mk2\deep\er
echo %lasterror%
ls mk2\deep
mkdir fs9:\x
echo %lasterror%
mkdir Note.txt\x
echo %lasterror%
mkdir a.txt
echo %lasterror%
del -q mk1 mk2
