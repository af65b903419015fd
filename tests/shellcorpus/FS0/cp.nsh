# cp: destinations, wildcards, folders and statuses.
echo == cp
mkdir cpdst
cp note.txt cpdst
echo %lasterror%
cp -q Note.txt cpdst\renamed.TXT
echo %lasterror%
cp -q a.txt b.txt cpdst
echo %lasterror%
ls cpdst
cp -q nothere.txt cpdst
echo %lasterror%
cp -q Note.txt nofolder\x.txt
echo %lasterror%
cp -q Note.txt nofolder\
echo %lasterror%
cp -q Note.txt fs9:
echo %lasterror%
cp -q Note.txt fs9:\x.txt
echo %lasterror%
cp -q dir1 cpdst
echo %lasterror%
cp -q di* cpdst
echo %lasterror%
cp -q -r dir1 cpnew
echo %lasterror%
cp -q -r dir1 cpdst
echo %lasterror%
ls cpdst\dir1
mkdir cpempty
cp -q -r cpempty\*.* cpdst
echo %lasterror%
cp -q -r cpempty\* cpdst
echo %lasterror%
cp -q cpempty\*.txt cpdst
echo %lasterror%
cp -q cpempty\*.* cpdst
echo %lasterror%
cp -q dir1\sub\*.* cpdst
echo %lasterror%
cp -q a.txt b.txt cpnothere
echo %lasterror%
cp -q a.txt a.txt
echo %lasterror%
cp -q -r dir1 dir1\sub
echo %lasterror%
cp -q a.txt b.txt cpdst\a.txt
echo %lasterror%
cp -q *.txt cpdst\a.txt
echo %lasterror%
cp -q a.txt cpdst\a.txt
echo %lasterror%
type cpdst\a.txt
mkdir cpstars
cp -q -r dir1\*.* cpstars
echo %lasterror%
ls cpstars
fs1:
cd sub
fs0:
cp -q Note.txt fs1:
echo %lasterror%
ls fs1:\*.txt
ls fs1:
ls fs1:\sub
mkdir cpinto
cp -q -r dir1\ cpinto\
echo %lasterror%
ls cpinto
cp -q -r dir1\ fs1:\NewDocs\
echo %lasterror%
cp -q -r dir1 fs1:\NewDocs\
echo %lasterror%
cp -q a.txt
echo %lasterror%
cp -q -r dir1
echo %lasterror%
cp -q -r dir1\sub dir1
echo %lasterror%
cp -q b*.txt single.txt
echo %lasterror%
type single.txt
mkdir starcopy
cp -q -r stars\*.* starcopy
echo %lasterror%
ls starcopy
cp -q -r stars\* starcopy
ls starcopy
del -q fs1:\Note.txt
del -q cpdst cpempty cpstars cpinto single.txt
echo %lasterror%
