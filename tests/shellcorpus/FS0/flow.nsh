# Scripts: if, goto, nested scripts and their arguments, exit.
echo == flow
if exist Note.txt then
  echo exists
endif
if not exist nothere.txt then
  echo missing
else
  echo present
endif
if /i abc == ABC then
  echo same
endif
if abc == ABC then
  echo case
else
  echo differs
endif
goto skip
echo not shown
:skip
echo after goto
nested.nsh one "two three"
echo %lasterror%
