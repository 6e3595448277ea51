@echo off
rem Appends each reply packet waiting in the reply folder to the log, once:
rem each packet logged is recorded by an empty file named by its name, size
rem and time, in the folder beside the log (sent.txt.logged for sent.txt),
rem and passed over while these stay the same; a packet that changed is
rem logged again. Prints nothing when all goes well: a missing reply folder,
rem or each packet that did not convert (after paklist's own line), is
rem named, and the errorlevel is then 1.
rem paklist.exe is taken from this file's folder if it is there, else from PATH.
setlocal
rem Your reader's reply folder, and your log:
set "reply=%USERPROFILE%\qwk\reply"
set "log=%USERPROFILE%\qwk\sent.txt"
set "records=%log%.logged"
set "paklist=%~dp0paklist.exe"
if not exist "%paklist%" set "paklist=paklist.exe"
rem A name is echoed as a for variable, in which & and ) are only text.
if not exist "%reply%\" (
  for %%R in ("%reply%") do >&2 echo No reply folder: %%~R
  exit /b 1
)
set failed=0
pushd "%reply%"
rem The pattern goes unquoted from within the folder: wine's cmd does not
rem expand a quoted one. Windows matches it against short names too, so
rem FOO.REPLY (FOO~1.REP) comes as well: its extension is checked.
rem The errorlevel is tested with if: wine's cmd follows && and || wrongly.
for %%F in (*.REP) do (
  if /i "%%~xF"==".rep" (
    call :convert "%%~fF"
    if errorlevel 1 (
      >&2 echo Not converted: %%~fF
      set failed=1
    )
  )
)
popd
exit /b %failed%

rem convert PACKET: appends PACKET to the log, unless its record says that
rem it is there, and then records it; errorlevel 1 if it did not convert.
:convert
rem A time holds / and :, which a file name may not.
set "stamp=%~t1"
set "stamp=%stamp:/=-%"
set "record=%records%\%~nx1 %~z1 %stamp::=.%"
if exist "%record%" exit /b 0
"%paklist%" %1 "%log%" >nul
rem Only 0 is success: a run stopped by Ctrl-C ends with a negative
rem errorlevel, which "if errorlevel 1" takes for success.
if not %errorlevel%==0 exit /b 1
rem Recorded once it is in the log, never before.
if not exist "%records%\" mkdir "%records%"
type nul >"%record%"
if not exist "%record%" for %%P in (%1) do >&2 echo Logged, but not recorded: %%~P
exit /b 0
