# type: files, folders, missing files.
echo == type
type Note.txt
echo %lasterror%
type dir1
echo %lasterror%
type nothere.txt
echo %lasterror%
type dir1\x.txt dir1\sub\y.txt
echo %lasterror%
