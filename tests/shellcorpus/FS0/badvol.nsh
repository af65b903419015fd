echo == badvol
fs9:
echo after fs9
