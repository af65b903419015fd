map ramfs fs0:
fs0:
mkdir d\e
if 0x0 == 0 then
  echo same
else
  echo -1] not shown
endif
if /i abc == ABC then
  if exist d\* then
    echo found
  endif
endif
if not exist *\e\x then
  echo none
endif
if -1 == 0xFFFFFFFFFFFFFFFF then
  del d\e d
endif
del d
echo %lasterror%
