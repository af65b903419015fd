# ls: folders, files, wildcards, nothing found.
echo == ls
ls dir1
ls dir1\sub\y.txt
ls *.txt
ls nothere
echo %lasterror%
ls a*.t?t
echo %lasterror%
ls *a*a*.TXT
ls fs9:
echo %lasterror%
ls stars\*.*
ls stars\*
ls -r stars
ls -r stars\*.txt
ls -r stars\*.zzz
echo %lasterror%
ls stars\*.zzz
echo %lasterror%
ls -r fs1:
