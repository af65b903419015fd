# Variables: names keep their case; lasterror is left alone by echo and set.
echo == vars
set corpus_tag up
set CORPUS_TAG down
echo [%corpus_tag%] [%CORPUS_TAG%]
set -d CORPUS_TAG
echo [%corpus_tag%] [%CORPUS_TAG%]
set corpus_tag
set CORPUS_TAG
set -d corpus_tag
type nothere.txt
echo %lasterror%
echo %lasterror%
set corpus_value 1
echo %lasterror%
set -d corpus_nothere
echo %lasterror%
set corpus_value
echo %lasterror%
set -v corpus_value two words
set -v corpus_value "two words"
set corpus_value
set -d corpus_value
ls nothere.txt
echo %lasterror%
frobnicate
echo %lasterror%
echo "quoted # inside quotes" after
type nothere.txt
ls "nothere
echo %lasterror%
echo plain # a comment
echo ^# escaped
echo a"b c"d
echo
echo -off
echo not echoed
echo -on
echo %lasterror%
