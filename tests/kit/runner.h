// The parts of the kit's runner that decide what becomes of the user's tree and of the test
// programs it starts, as check.exe uses them; the kit's own tests drive them through seams.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Puts the tree saved in the file `copy` back under HKCU\tree. The copy is deleted only once
// the tree reads back equal to it; otherwise `report` says what differs, where the copy
// stays and what the user can do. A copy that cannot be read is reported, not put back.
bool PutBackFromCopy(const std::wstring& tree, const std::wstring& copy,
                     std::vector<std::wstring>* report);
// That report for a tree that reads back with `differences` from the copy.
std::vector<std::wstring> NotPutBackReport(const std::wstring& tree, const std::wstring& copy,
                                           const std::vector<std::wstring>& differences);

// Starts a program suspended in `job`. A runner that is itself in a job that does not nest
// (Windows 7 under some launchers) cannot put it there: the program is ended and started
// again with breakaway; if that fails too it is ended, for the runner must not run programs
// it cannot end. On true the program is in the job and still suspended.
bool StartInJob(std::wstring commandLine, const std::wstring& folder, HANDLE job,
                STARTUPINFOW* startup, PROCESS_INFORMATION* process, std::wstring* why);
extern BOOL(WINAPI* assignToJob)(HANDLE job, HANDLE process);  // a seam for the kit's tests

// Ends every process in the job and waits, within `limitMs`, until none is left: nothing
// the tests started may still write while the tree is put back.
bool EndJob(HANDLE job, DWORD limitMs);
