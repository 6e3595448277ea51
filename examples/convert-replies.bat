@echo off
rem Appends every reply packet waiting in %USERPROFILE%\qwk\reply to
rem %USERPROFILE%\qwk\sent.txt. Prints nothing when there is nothing to
rem convert, nor when all goes well: each packet that did not convert is
rem named after paklist's own line, and the errorlevel is then 1.
rem paklist.exe is taken from this file's folder if it is there, else from PATH.
setlocal
rem Your reader's reply folder, and your log:
set "reply=%USERPROFILE%\qwk\reply"
set "log=%USERPROFILE%\qwk\sent.txt"
set "paklist=%~dp0paklist.exe"
if not exist "%paklist%" set "paklist=paklist.exe"
set failed=0
if not exist "%reply%\" exit /b 0
pushd "%reply%"
rem The pattern goes unquoted from within the folder: wine's cmd does not
rem expand a quoted one. Windows matches it against short names too, so
rem FOO.REPLY (FOO~1.REP) comes as well: its extension is checked.
rem The errorlevel is tested with if: wine's cmd follows && and || wrongly.
for %%F in (*.REP) do (
  if /i "%%~xF"==".rep" (
    "%paklist%" "%%~fF" "%log%" >nul
    if errorlevel 1 (
      >&2 echo Not converted: %%~fF
      set failed=1
    )
  )
)
popd
exit /b %failed%
