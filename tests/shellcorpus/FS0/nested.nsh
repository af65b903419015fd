echo [%0] [%1] [%2] [%3]
exit /b 3
