@echo off
rem windows-check.cmd [/root CERT.cer] [/unsigned DLL] [/main FOLDER]
rem What only Windows can judge, from the unpacked kit, in one go:
rem   1. tests\check.exe, the kit's test programs; its exit code is the verdict;
rem   2. host.exe --demo (from FOLDER, the unpacked main package, or the kit's own copy);
rem      its exit code and timeline are the verdict;
rem   3. WinVerifyTrust on the DLL (FOLDER's TORNEVAL.dll): signed and trusted; with /root,
rem      first without that root (CERT_E_UNTRUSTEDROOT), then with it added to the machine's
rem      root store (an administrator's: no prompt) and taken out again; a copy with one bit
rem      of its code flipped (TRUST_E_BAD_DIGEST); the unsigned DLL, /unsigned or a copy
rem      without the signature (TRUST_E_NOSIGNATURE).
rem Everything it writes goes to the kit's results folder, beside check.exe's reports:
rem check.txt, demo.txt, trust.txt and summary.md, a table of what passed and what failed,
rem also appended to %GITHUB_STEP_SUMMARY% when that is set. Exit 0 only if nothing failed.
rem Under Wine, whose trust provider does not check the chain, the row without the root is
rem reported as differing there, not as failed. Every row that says failed is counted so, by
rem the one routine that writes rows. Paths are printed in quotes and with delayed expansion
rem off, so that a folder named R&D or Hello! is printed as it is, never run or eaten.
setlocal EnableExtensions DisableDelayedExpansion
set "kit=%~dp0"
set "main=%~dp0"
set "root="
set "unsigned="
:arguments
if "%~1"=="" goto :arguments_read
if "%~2"=="" goto :usage
if /i "%~1"=="/root" (set "root=%~f2") else if /i "%~1"=="/unsigned" (set "unsigned=%~f2") else if /i "%~1"=="/main" (set "main=%~f2\") else goto :usage
shift
shift
goto :arguments
:usage
echo Usage: windows-check.cmd [/root CERT.cer] [/unsigned DLL] [/main FOLDER] 1>&2
exit /b 2
:arguments_read

set "out=%kit%results"
if not exist "%out%" mkdir "%out%"
set "summary=%out%\summary.md"
set "trust=%kit%trust_check.exe"
set "dll=%main%TORNEVAL.dll"
set passed=0
set failed=0
set wine=
"%trust%" wine >"%out%\wine.txt" 2>nul
rem A program that cannot start or that crashes exits with a negative status, which
rem "if errorlevel 1" reads as success: every status here is compared with 0.
set status=%errorlevel%
if "%status%"=="0" set wine=1
set "machine=%PROCESSOR_ARCHITECTURE%"
if defined PROCESSOR_ARCHITEW6432 set "machine=%PROCESSOR_ARCHITEW6432%"
set "version="
for /f "delims=" %%v in ('ver') do set "version=%%v"
if defined wine for /f "usebackq delims=" %%v in ("%out%\wine.txt") do set "version=%%v"
>"%summary%" echo ### windows-check on %version%, %machine%
>>"%summary%" echo.
>>"%summary%" echo ^| Program ^| Check ^| Expected ^| Got ^| Result ^|
>>"%summary%" echo ^| --- ^| --- ^| --- ^| --- ^| --- ^|
if exist "%out%\trust.txt" del "%out%\trust.txt"

echo == check.exe, the kit's test programs
"%kit%check.exe" <nul >"%out%\check.txt" 2>&1
set status=%errorlevel%
type "%out%\check.txt"
set "last=no count"
for /f "usebackq tokens=1-4" %%a in ("%out%\check.txt") do if "%%b %%d"=="passed, failed" set "last=%%a passed, %%c failed"
call :verdict "check.exe" "the kit's test programs" "exit 0" "exit %status%: %last%" %status%

echo == host.exe --demo
"%main%host.exe" --demo <nul >"%out%\demo.txt" 2>&1
set status=%errorlevel%
type "%out%\demo.txt"
call :verdict "host.exe --demo" "the demo's timeline" "exit 0" "exit %status%" %status%

echo == trust_check.exe, Windows' trust provider on "%dll%"
if not defined root (
    call :row "trust_check.exe" "signed, without its root" "CERT_E_UNTRUSTEDROOT" "not checked: no /root given" "skipped"
    goto :with_the_machines_roots
)
call :trust "signed, without its root" 0x800B0109 CERT_E_UNTRUSTEDROOT "%dll%" wine-differs
"%trust%" add-machine-root "%root%"
set status=%errorlevel%
if not "%status%"=="0" (
    call :row "trust_check.exe" "signed, its root added to the machine's root store" "0x00000000, trusted" "the root could not be added: run as an administrator" "failed"
    goto :root_checked
)
echo The throwaway root "%root%" is in the machine's root store for the next check only.
call :trust "signed, its root in the machine's root store" 0x00000000 trusted "%dll%"
"%trust%" remove-machine-root "%root%"
set status=%errorlevel%
if not "%status%"=="0" (
    call :row "trust_check.exe" "the throwaway root taken out of the machine's root store" "removed" "still there: remove it with certlm.msc" "failed"
    goto :root_checked
)
echo The throwaway root is out of the machine's root store again.
goto :root_checked
:with_the_machines_roots
call :trust "signed, by the machine's own roots" 0x00000000 trusted "%dll%"
:root_checked
"%trust%" tampered "%dll%" "%out%\tampered.dll"
set status=%errorlevel%
if not "%status%"=="0" (call :row "trust_check.exe" "tampered" "TRUST_E_BAD_DIGEST" "no tampered copy could be made of %dll%" "failed") else call :trust "one bit of its code flipped" 0x80096010 TRUST_E_BAD_DIGEST "%out%\tampered.dll"
if defined unsigned goto :unsigned_given
set "unsigned=%out%\unsigned.dll"
"%trust%" unsigned "%dll%" "%unsigned%"
:unsigned_given
call :trust "unsigned" 0x800B0100 TRUST_E_NOSIGNATURE "%unsigned%"

>>"%summary%" echo.
>>"%summary%" echo %passed% passed, %failed% failed
if defined wine >>"%summary%" echo.
if defined wine >>"%summary%" echo Under Wine: Wine's trust provider checks the digest but not the chain, so a file signed by any root reads trusted there; only Windows can tell a missing root.
echo.
type "%summary%"
if defined GITHUB_STEP_SUMMARY type "%summary%" >>"%GITHUB_STEP_SUMMARY%"
echo.
echo Results: "%out%"
if not %failed%==0 exit /b 1
exit /b 0

rem :verdict PROGRAM CHECK EXPECTED GOT STATUS: passed when STATUS is 0
:verdict
if "%~5"=="0" (call :row "%~1" "%~2" "%~3" "%~4" "passed") else (call :row "%~1" "%~2" "%~3" "%~4" "failed")
exit /b 0

rem :trust CHECK RESULT NAME FILE [wine-differs]: WinVerifyTrust on FILE must say RESULT
:trust
set "got=no answer"
"%trust%" expect %~2 "%~4" >"%out%\trust-line.txt"
set status=%errorlevel%
type "%out%\trust-line.txt"
type "%out%\trust-line.txt" >>"%out%\trust.txt"
for /f "usebackq tokens=1" %%r in ("%out%\trust-line.txt") do set "got=%%r"
if not "%status%"=="0" if defined wine if "%~5"=="wine-differs" (
    call :row "trust_check.exe" "%~1" "%~3, %~2" "%got%" "differs under Wine, as expected"
    exit /b 0
)
call :verdict "trust_check.exe" "%~1" "%~3, %~2" "%got%" %status%
exit /b 0

rem :row PROGRAM CHECK EXPECTED GOT RESULT: one line of the table, and on the console; a
rem passed or failed row is counted here, and only here. The texts are printed by delayed
rem expansion, which reads no character of theirs as a command.
:row
set "row_program=%~1"
set "row_check=%~2"
set "row_expected=%~3"
set "row_got=%~4"
set "row_result=%~5"
if "%~5"=="passed" set /a passed+=1
if "%~5"=="failed" set /a failed+=1
>>"%summary%" call :row_line table
call :row_line console
exit /b 0

rem :row_line table|console: the row's texts, by delayed expansion, turned on only here
:row_line
setlocal EnableDelayedExpansion
if "%~1"=="table" (echo ^| !row_program! ^| !row_check! ^| !row_expected! ^| !row_got! ^| !row_result! ^|) else echo !row_result!: !row_program!, !row_check!: expected !row_expected!, got !row_got!
endlocal
exit /b 0
