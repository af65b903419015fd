# if: numbers compared by value, other texts case and all (/i ignores
# case); if exist with wildcards.
echo == ifs
mkdir ifempty
if 0x0 == 0 then
  echo same 0x0 == 0
else
  echo differ 0x0 == 0
endif
if 0xE == 14 then
  echo same 0xE == 14
else
  echo differ 0xE == 14
endif
if 05 == 5 then
  echo same 05 == 5
else
  echo differ 05 == 5
endif
if 10 == 0x10 then
  echo same 10 == 0x10
else
  echo differ 10 == 0x10
endif
if abc == 0xABC then
  echo same abc == 0xABC
else
  echo differ abc == 0xABC
endif
if 1a == 26 then
  echo same 1a == 26
else
  echo differ 1a == 26
endif
if 0x == 0 then
  echo same 0x == 0
else
  echo differ 0x == 0
endif
if 00 == 0 then
  echo same 00 == 0
else
  echo differ 00 == 0
endif
if -1 == 0xFFFFFFFFFFFFFFFF then
  echo same m1 == 0xFFFFFFFFFFFFFFFF
else
  echo differ m1 == 0xFFFFFFFFFFFFFFFF
endif
if 18446744073709551615 == -1 then
  echo same 18446744073709551615 == m1
else
  echo differ 18446744073709551615 == m1
endif
if 5 == -5 then
  echo same 5 == m5
else
  echo differ 5 == m5
endif
if +5 == 5 then
  echo same +5 == 5
else
  echo differ +5 == 5
endif
if - == 0 then
  echo same m == 0
else
  echo differ m == 0
endif
if ffffffffffffffffff == -1 then
  echo same ffffffffffffffffff == m1
else
  echo differ ffffffffffffffffff == m1
endif
if 0xg == 0xG then
  echo same 0xg == 0xG
else
  echo differ 0xg == 0xG
endif
if g == G then
  echo same g == G
else
  echo differ g == G
endif
if x == X then
  echo same x == X
else
  echo differ x == X
endif
if done == DONE then
  echo same done == DONE
else
  echo differ done == DONE
endif
if /i done == DONE then
  echo same /i done == DONE
else
  echo differ /i done == DONE
endif
if /i 0x0 == 0 then
  echo same /i 0x0 == 0
else
  echo differ /i 0x0 == 0
endif
if "" == 0 then
  echo same qq == 0
else
  echo differ qq == 0
endif
if %lasterror% == 0 then
  echo same lasterror == 0
else
  echo differ lasterror == 0
endif
if exist stars\*.txt then
  echo found stars\*.txt
else
  echo none stars\*.txt
endif
if exist a* then
  echo found a*
else
  echo none a*
endif
if exist ?.txt then
  echo found ?.txt
else
  echo none ?.txt
endif
if exist ??.txt then
  echo found ??.txt
else
  echo none ??.txt
endif
if exist ifempty\* then
  echo found ifempty\*
else
  echo none ifempty\*
endif
if exist ifempty\*.txt then
  echo found ifempty\*.txt
else
  echo none ifempty\*.txt
endif
if exist z* then
  echo found z*
else
  echo none z*
endif
if exist fs0:\dir1\s?b then
  echo found fs0:\dir1\s?b
else
  echo none fs0:\dir1\s?b
endif
if exist fs1:\* then
  echo found fs1:\*
else
  echo none fs1:\*
endif
if exist fs9:\* then
  echo found fs9:\*
else
  echo none fs9:\*
endif
if not exist z* then
  echo none z*
endif
del -q ifempty
if x == X then
  echo not shown
endif
if 1 == 1 then
  if 2 == 3 then
    echo not shown
  else
    echo inner else
  endif
else
  echo not shown
endif
echo [ -5 ] [ +5 ] [ -0x1F ] [ -0x ]
echo [ -1] ]
echo %lasterror%
echo [ -abc ]
echo [ /5 ]
echo [ -1.5 ]
