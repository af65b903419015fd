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
