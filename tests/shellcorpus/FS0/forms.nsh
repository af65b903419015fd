# Forms as the 2.2 shell reads them: "if /i not", a volume name without a
# backslash (from the root), names beyond the FAT path bound for "if exist"
# and "del", a goto into a then-branch, variable names with blanks, and
# "[...]" sets in wildcards.
echo == forms
if /i not a == B then
  echo not a == B
else
  echo a == B
endif
if /i not exist nothere then
  echo no nothere
endif
# "if not /i" ends its script (ifnot.nsh) with a syntax error.
ifnot.nsh
echo %lasterror%
cd dir1
type fs0:a.txt
type fs0:x.txt
echo %lasterror%
ls fs0:x.txt
echo %lasterror%
if exist fs0:a.txt then
  echo fs0:a.txt in the root
endif
if not exist fs0:x.txt then
  echo no fs0:x.txt in the root
endif
cp -q fs0:a.txt fs0:vcopy.txt
mkdir fs0:vmade
if exist fs0:\vcopy.txt then
  echo vcopy.txt in the root
endif
if exist fs0:\vmade then
  echo vmade in the root
endif
del -q fs0:vcopy.txt fs0:vmade
echo %lasterror%
cd \
if exist lendeep\dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd\f2345678 then
  echo found the deep file
endif
del -q lendeep
echo %lasterror%
del -q lendeep\dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd\f2345678
echo %lasterror%
if exist lendeep\side.txt then
  echo lendeep kept
endif
goto inbranch
if a == b then
  echo not shown
:inbranch
  echo in the branch
else
  echo not shown
endif
echo past endif
set -v "my var" "spaced name"
echo [%my var%] [%nothere%]
set -v "my var"
set -d "my var"
echo [%my var%] 50% and 60%
set -v e ""
ls sets\[ab].txt
ls sets\[b-c].*
type sets\[A].txt
type sets\[1].txt
echo %lasterror%
if not exist sets\[1].txt then
  echo no sets\[1].txt
endif
mkdir setsout
cp -q sets\[ab].txt setsout
del -q setsout\[b-z]*
ls setsout
del -q setsout
