// check.exe, the runner of the Windows test kit: runs every *_tests.exe beside it, one at a
// time with a time limit, and leaves the user's enhancer settings (HKCU\SOFTWARE\ZUM) as they
// were, whatever the programs do.
//   check [--limit SECONDS]
// Prints a line per program and last "N passed, N failed" (test cases). GoogleTest's XML
// report of each program goes to the results folder beside it. One runner or demo at a time
// per user, whichever copy of the kit it comes from: the copy of the tree is kept in one
// place per user, and a second one refuses. Exit codes (the README lists them too):
//   0 every case passed; 1 a case failed; 2 no test programs beside check.exe;
//   3 an enhancer window is up; 4 the tree could not be copied; 5 interrupted (Ctrl+C,
//   Ctrl+Break, the console closed); 6 another check.exe or demo holds the tree;
//   7 the tree is not as it was: a put-back failed, an enhancer window came up during the run
//   (the copy waits for it to quit) or the oldest copy was damaged, whatever else happened,
//   Ctrl+C included; 8 a copy cannot be read now and is kept.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "examples/settings/settings_backup.h"
#include "kit/runner.h"

namespace {

const wchar_t kTree[] = L"SOFTWARE\\ZUM";
const DWORD kJobEndMs = 10000;
enum Exit { kPassed, kFailed, kNoPrograms, kEnhancerUp, kCannotCopy, kInterrupted, kLocked,
            kNotPutBack, kCopyUnreadable };
DWORD limitMs = 300 * 1000;

// A line for the user: UTF-16 on a console, UTF-8 into a file or pipe.
void Say(const std::wstring& line) {
    fflush(stdout);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode, written;
    const std::wstring text = line + L"\n";
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, NULL);
    } else {
        const std::string bytes = Utf8(text);
        WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
    }
}

std::wstring Folder() {
    wchar_t path[MAX_PATH] = {};
    std::wstring self(path, GetModuleFileNameW(NULL, path, MAX_PATH));
    return self.substr(0, self.find_last_of(L"\\/") + 1);
}

// Started by a double-click, the console is ours alone and would close with us.
bool OwnConsole() {
    DWORD processes[2];
    DWORD mode;
    return GetConsoleProcessList(processes, 2) == 1 &&
           GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode);
}

int Finish(int status) {
    fflush(stdout);
    if (OwnConsole()) {
        Say(L"\nPress a key to close this window.");
        HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        FlushConsoleInputBuffer(input);
        INPUT_RECORD record;
        DWORD read;
        while (ReadConsoleInputW(input, &record, 1, &read) &&
               !(record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)) {
        }
    }
    return status;
}

// What the console's handler and the main thread share.
SettingsCopies* copies;
volatile LONG restored = 1;       // 0 while the copy is the user's and not yet put back
volatile LONG stopRequested = 0;  // Ctrl+C, Ctrl+Break or the console closing
CRITICAL_SECTION jobLock;
HANDLE runningJob;                // the job of the program that runs now, if any
HANDLE putBackDone;               // set once the main thread has put the tree back

bool PutBack() {
    if (InterlockedExchange(&restored, 1) == 1) return true;
    return PutBackAndRemove(*copies);
}

// Runs on a thread of its own. The running program's job is ended here; the main thread then
// sees it end, leaves its loop, waits until nothing of the job is left and puts the tree
// back. A closing console ends the runner as soon as this returns: it waits for that first,
// within the five seconds Windows allows.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    InterlockedExchange(&stopRequested, 1);
    EnterCriticalSection(&jobLock);
    if (runningJob != NULL) TerminateJobObject(runningJob, 1);
    LeaveCriticalSection(&jobLock);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) WaitForSingleObject(putBackDone, 4500);
    return TRUE;
}

struct Outcome {
    int passed = 0, failed = 0;
    std::wstring note;
};

// The counts from GoogleTest's XML report: the first element's tests, failures and errors.
bool ReadReport(const std::wstring& path, int* tests, int* failed, int* disabled) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return false;
    char head[4096] = {};
    DWORD read = 0;
    ReadFile(file, head, sizeof head - 1, &read, NULL);
    CloseHandle(file);
    const char* suites = strstr(head, "<testsuites");
    if (suites == NULL) return false;
    auto number = [&](const char* name) {
        std::string key = std::string(" ") + name + "=\"";
        const char* at = strstr(suites, key.c_str());
        return at == NULL ? 0 : atoi(at + key.size());
    };
    *tests = number("tests");
    *failed = number("failures") + number("errors");
    *disabled = number("disabled");
    return true;
}

Outcome Run(const std::wstring& folder, const std::wstring& program) {
    Outcome outcome;
    const std::wstring name = program.substr(0, program.size() - 4);
    const std::wstring report = folder + L"results\\" + name + L".xml";
    DeleteFileW(report.c_str());
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE log = CreateFileW((folder + L"results\\" + name + L".log").c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, NULL);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = log;
    startup.hStdError = log;
    const std::wstring commandLine =
        L"\"" + folder + program + L"\" \"--gtest_output=xml:" + report + L"\"";
    // Whatever the program starts (stand-in enhancers, crashing children) ends with it.
    HANDLE job = CreateJobObjectW(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    PROCESS_INFORMATION process = {};
    std::wstring why;
    const DWORD started = GetTickCount();
    if (!StartInJob(commandLine, folder, job, &startup, &process, &why)) {
        outcome.failed = 1;
        outcome.note = L"COULD NOT RUN: " + why;
        CloseHandle(log);
        CloseHandle(job);
        return outcome;
    }
    EnterCriticalSection(&jobLock);
    runningJob = job;
    LeaveCriticalSection(&jobLock);
    if (stopRequested) TerminateJobObject(job, 1);  // asked for before the job was known
    ResumeThread(process.hThread);
    DWORD exitCode = 0;
    bool ended = WaitForSingleObject(process.hProcess, limitMs) == WAIT_OBJECT_0;
    if (ended) GetExitCodeProcess(process.hProcess, &exitCode);
    EnterCriticalSection(&jobLock);
    runningJob = NULL;
    LeaveCriticalSection(&jobLock);
    bool emptied = EndJob(job, kJobEndMs);
    CloseHandle(job);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(log);

    int tests = 0, failed = 0, disabled = 0;
    bool reported = ReadReport(report, &tests, &failed, &disabled);
    wchar_t seconds[32];
    swprintf(seconds, 32, L"%.1f s", (GetTickCount() - started) / 1000.0);
    wchar_t code[16];
    swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(exitCode));
    if (!emptied) {
        outcome.failed = 1;
        outcome.note = L"LEFT PROCESSES THAT COULD NOT BE ENDED, counted as one failed case";
    } else if (stopRequested) {
        outcome.failed = 1;
        outcome.note = L"ENDED: the run was interrupted";
    } else if (!ended) {
        outcome.failed = 1;
        outcome.note = L"TIMED OUT after " + std::to_wstring(limitMs / 1000) + L" s, counted as one failed case";
    } else if (!reported) {
        outcome.failed = 1;
        outcome.note = std::wstring(L"ENDED WITHOUT A REPORT (exit ") + code + L"), counted as one failed case";
    } else {
        outcome.passed = tests - failed - disabled;
        outcome.failed = failed + (exitCode != 0 && failed == 0 ? 1 : 0);
        outcome.note = std::to_wstring(outcome.passed) + L" passed, " +
                       std::to_wstring(outcome.failed) + L" failed (" + seconds + L")";
    }
    return outcome;
}

std::vector<std::wstring> Programs(const std::wstring& folder) {
    std::vector<std::wstring> programs;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"*_tests.exe").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return programs;
    do programs.push_back(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(programs.begin(), programs.end());
    return programs;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "--limit") == 0) limitMs = static_cast<DWORD>(atoi(argv[i + 1])) * 1000;
    // No crash of a test program may wait for a click: the error mode is inherited.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // Ctrl+C must reach the runner, which puts the tree back, even when it was started in a
    // process group of its own (which turns Ctrl+C off).
    SetConsoleCtrlHandler(NULL, FALSE);
    InitializeCriticalSection(&jobLock);
    putBackDone = CreateEventW(NULL, TRUE, FALSE, NULL);
    const std::wstring folder = Folder();

    // First the lock, which only says that this runner is the one: another runner (of any
    // copy of the kit) or a demo may hold the user's tree and its copy, and its own enhancer
    // may be up.
    DWORD lockError;
    const HANDLE lock = TakeSettingsLock(&lockError);  // held until the runner ends
    if (lock == NULL && lockError == ERROR_SHARING_VIOLATION) {
        Say(L"Another check.exe (of this kit or another copy of it), or host.exe --demo, is "
            L"using HKCU\\SOFTWARE\\ZUM for this user right now. Wait until it has ended, then "
            L"start check.exe again. Nothing was changed.");
        return Finish(kLocked);
    }
    // Then, before anything is read or written, leftover copies included: the user's
    // enhancer holds the settings and would save over whatever is put back.
    SettingsCopies found(kTree, SettingsCopyPlaces(folder), Say, L"check.exe");
    if (FindWindowW(L"ZUM_WINDOW", NULL) != NULL) {
        Say(L"The ZUM enhancer (or a program with its window) is running. Quit it first: the\n"
            L"tests start an enhancer of their own and must not drive yours. Nothing was changed.");
        for (const std::wstring& left : found.There())
            Say(L"The copy of HKCU\\" + std::wstring(kTree) + L" an earlier run left in " + left +
                L" is kept as it is: it waits for the enhancer to quit, and is put back when "
                L"check.exe starts after that.");
        return Finish(kEnhancerUp);
    }
    if (lock == NULL || found.Count() == 0) {
        Say(L"Cannot use the folder for the saved copy (the user's local application data, "
            L"error " + std::to_wstring(lockError) + L"); nothing was run.");
        return Finish(kCannotCopy);
    }
    found.KeepHistoryIn(lock);
    const std::vector<std::wstring> programs = Programs(folder);
    if (programs.empty()) {
        Say(L"No test programs (*_tests.exe) were found in " + folder + L". Unpack the whole "
            L"kit to a folder and start check.exe there; it cannot run from inside the ZIP file. "
            L"Nothing was changed.");
        return Finish(kNoPrograms);
    }
    switch (DealWithCopies(found)) {
    case Start::kReady: break;
    case Start::kUnreadable: return Finish(kCopyUnreadable);
    case Start::kNotBack: return Finish(kNotPutBack);
    case Start::kCannotSave:
        Say(L"Cannot save HKCU\\" + std::wstring(kTree) + L" to " + found.Place(0) + L"; nothing was run.");
        return Finish(kCannotCopy);
    }
    copies = &found;
    restored = 0;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    CreateDirectoryW((folder + L"results").c_str(), NULL);
    Say(L"Saved HKCU\\" + std::wstring(kTree) + L" (" + (found.Tree(0).present ? L"present" : L"absent") +
        L") in " + found.Place(0) + L"; it is put back after the run.");

    int passed = 0, failed = 0;
    for (const std::wstring& program : programs) {
        if (stopRequested) break;
        Outcome outcome = Run(folder, program);
        wchar_t padded[40];
        swprintf(padded, 40, L"%-32ls", program.c_str());
        Say(padded + std::wstring(L" ") + outcome.note);
        passed += outcome.passed;
        failed += outcome.failed;
    }
    if (stopRequested) Say(L"Interrupted: the running test program and all it started were ended.");
    // An enhancer started while the tests ran has read their state and would save it over the
    // put-back: the copy waits for it to quit, as it does at a start.
    const bool enhancerUp = FindWindowW(L"ZUM_WINDOW", NULL) != NULL;
    if (enhancerUp)
        Say(L"An enhancer window came up while the tests ran (the ZUM enhancer?). HKCU\\" + std::wstring(kTree) +
            L" is not put back under it: it would save the tests' state over it. The copy stays in " +
            found.Place(0) + L"; quit the enhancer, then start check.exe again: it puts the copy back first.");
    bool back = !enhancerUp && PutBack();
    SetEvent(putBackDone);
    Say(L"Put back HKCU\\" + std::wstring(kTree) + L" as it was: " + (back ? L"done." : L"FAILED."));
    Say(L"Reports for a bug report: " + folder + L"results");
    Say(std::to_wstring(passed) + L" passed, " + std::to_wstring(failed) + L" failed");
    // Ctrl+C: no one is there to press a key.
    if (!back) return stopRequested ? kNotPutBack : Finish(kNotPutBack);
    if (stopRequested) return kInterrupted;
    return Finish(failed == 0 && passed > 0 ? kPassed : kFailed);
}
