# del: several names, empty wildcards, failures.
echo == del
cp -q a.txt d1.txt
cp -q a.txt d2.txt
del -q nothere.txt d1.txt
echo %lasterror%
ls d*.txt
del -q d1.txt nothere.txt d2.txt
echo %lasterror%
ls d*.txt
del d2.txt
echo %lasterror%
mkdir delempty
del -q delempty\*.*
echo %lasterror%
del -q delempty\*
echo %lasterror%
del -q delempty\*.txt
echo %lasterror%
del -q delempty
echo %lasterror%
del -q fs9:\x
echo %lasterror%
del -q nothere.txt
echo %lasterror%
