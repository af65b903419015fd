# cd: folders of the current volume, other volumes, failures.
echo == cd
cd dir1
cd
echo %cwd%
cd sub
cd
cd ..\..
cd
cd nothere
echo %lasterror%
cd Note.txt
echo %lasterror%
cd fs1:\sub
echo %lasterror%
cd
cd fs0:\dir1
cd
cd \
fs1:
cd
cd \
echo %cwd%
fs0:
cd \
echo %cwd%
