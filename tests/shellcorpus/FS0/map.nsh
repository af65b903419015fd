# map: names given, shown, removed; unknown names.
echo == map
map corpusfs fs1:
echo %lasterror%
map corpusfs
echo %lasterror%
map nothere
echo %lasterror%
map -d corpusfs:
echo %lasterror%
map -d corpusfs:
echo %lasterror%
map corpusfs fs1
echo %lasterror%
map corpusfs fs9:
echo %lasterror%
map corpusfs fs1:
map -d corpusfs
echo %lasterror%
map -x
echo %lasterror%
