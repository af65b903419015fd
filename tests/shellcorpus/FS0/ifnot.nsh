# "/i" after "not" is a syntax error that ends this script.
type nothere.txt
if not /i a == B then
  echo not shown
endif
echo not reached
