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
del -q starcopy\*.*
ls starcopy
del -q starcopy\*
ls starcopy
del -q starcopy
cp -q a.txt delme.txt
del fs0:\delme.txt
cp -q a.txt dir1\delme.txt
del fs0:\DIR1\DELME.TXT
del -q fs1:\
echo %lasterror%
cd dir1
del -q ..\dir1
echo %lasterror%
cd ..
delask.nsh
echo %lasterror%
del askdir2
echo %lasterror%
del -q askdir
# A file named with the folder that holds it: deleted with the folder.
mkdir delboth
cp -q a.txt delboth\f.txt
del -q delboth\f.txt delboth
echo %lasterror%
mkdir delboth
cp -q a.txt delboth\f.txt
del delboth delboth\f.txt
echo %lasterror%
