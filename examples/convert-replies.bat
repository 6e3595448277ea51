@echo off
rem Appends each reply packet waiting in the reply folder to the log, once:
rem each packet logged is recorded by an empty file named by its name, size
rem and time, in the folder beside the log (sent.txt.logged for sent.txt),
rem and passed over while these stay the same; a packet that changed is
rem logged again. Prints nothing when all goes well: a reply folder that is
rem missing or cannot be entered, or each packet that did not convert (after
rem paklist's own line), is named, and the errorlevel is then 1.
rem paklist.exe is taken from this file's folder if it is there, else from PATH.
setlocal
rem Your reader's reply folder, and your log:
set "reply=%USERPROFILE%\qwk\reply"
set "log=%USERPROFILE%\qwk\sent.txt"
set "records=%log%.logged"
set "paklist=%~dp0paklist.exe"
if not exist "%paklist%" set "paklist=paklist.exe"
rem Each check is a line of its own: wine's cmd can misread a block in
rem which a name holds a %, and go on past its exit.
if not exist "%reply%\" goto no_reply_folder
rem A pushd that fails can leave the errorlevel at 0 under wine: the folder
rem is taken as entered only if the current folder changed, or was the
rem reply folder already, and anything else stops.
set "from=%cd%"
pushd "%reply%"
if /i not "%cd%"=="%from%" goto entered
for %%R in ("%reply%\.") do if /i "%%~fR"=="%from%" goto entered
set "stop=Could not enter reply folder:"
goto stop
:entered
set failed=0
rem The pattern goes unquoted from within the folder: wine's cmd does not
rem expand a quoted one. Windows matches it against short names too, so
rem FOO.REPLY (FOO~1.REP) comes as well: its extension is checked.
rem The errorlevel is tested with if: wine's cmd follows && and || wrongly.
rem A name is echoed as a for variable, in which & and ) are only text.
for %%F in (*.REP) do (
  if /i "%%~xF"==".rep" (
    call :convert "%%~nxF"
    if errorlevel 1 (
      >&2 echo Not converted: %%~fF
      set failed=1
    )
  )
)
popd
exit /b %failed%

:no_reply_folder
set "stop=No reply folder:"
:stop
rem Expanded late, the folder's name is only text, whatever it holds.
setlocal enabledelayedexpansion
>&2 echo %stop% !reply!
exit /b 1

rem convert PACKET: appends PACKET, a name in the reply folder, to the log,
rem unless its record says that it is there, and then records it; errorlevel
rem 1 if it did not convert. Only the name goes through call, which reads
rem its line again: a % or ^ in the folder's name would not come through.
:convert
rem A time holds / and :, which a file name may not.
set "stamp=%~t1"
set "stamp=%stamp:/=-%"
set "record=%records%\%~nx1 %~z1 %stamp::=.%"
if exist "%record%" exit /b 0
"%paklist%" "%~f1" "%log%" >nul
rem Only 0 is success: a run stopped by Ctrl-C ends with a negative
rem errorlevel, which "if errorlevel 1" takes for success.
if not %errorlevel%==0 exit /b 1
rem Recorded once it is in the log, never before.
if not exist "%records%\" mkdir "%records%"
type nul >"%record%"
if not exist "%record%" for %%P in (%1) do >&2 echo Logged, but not recorded: %%~fP
exit /b 0
