// check.exe, the runner of the Windows test kit: runs every *_tests.exe beside it, one at a
// time with a time limit, with an HKEY_CURRENT_USER of its own (a key under
// HKCU\Software\Torneval that it and every program it starts use), so that nothing of the
// user's is ever written, whatever the programs do or however the run ends.
//   check [--limit SECONDS]
// Prints a line per program and last "N passed, N failed" (test cases). GoogleTest's XML
// report of each program goes to the results folder beside it. One runner or demo at a time
// per user. Exit codes, the demo's too (the README lists them):
//   0 every case passed; 1 a case failed; 2 no test programs beside check.exe; 3 an enhancer
//   window is up; 4 no HKEY_CURRENT_USER of its own could be had; 5 interrupted (Ctrl+C,
//   Ctrl+Break, the console closed); 6 another check.exe or demo of this user runs.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "examples/private_user/private_user.h"
#include "kit/runner.h"

namespace {

const DWORD kJobEndMs = 10000;
enum Exit { kPassed, kFailed, kNoPrograms, kEnhancerUp, kNoPrivateKey, kInterrupted, kAnotherRunner };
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
volatile LONG stopRequested = 0;  // Ctrl+C, Ctrl+Break or the console closing
CRITICAL_SECTION jobLock;
HANDLE runningJob;                // the job of the program that runs now, if any
HANDLE runEnded;                  // set once the main thread has removed the run's key

// Runs on a thread of its own. The running program's job is ended here; the main thread then
// sees it end, leaves its loop and removes the run's key. A closing console ends the runner
// as soon as this returns: it waits for that first, within the five seconds Windows allows.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    InterlockedExchange(&stopRequested, 1);
    EnterCriticalSection(&jobLock);
    if (runningJob != NULL) TerminateJobObject(runningJob, 1);
    LeaveCriticalSection(&jobLock);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) WaitForSingleObject(runEnded, 4500);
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

// GoogleTest takes its flags from the environment too (GTEST_FILTER, GTEST_REPEAT, ...): a
// user's setting would run some of the cases only, and "every case passed" be said of them.
void ClearTestFlags() {
    std::vector<std::wstring> names;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1)
        if (_wcsnicmp(entry, L"GTEST_", 6) == 0 && wcschr(entry, L'=') != NULL)
            names.push_back(std::wstring(entry, static_cast<size_t>(wcschr(entry, L'=') - entry)));
    FreeEnvironmentStringsW(block);
    for (const std::wstring& name : names) SetEnvironmentVariableW(name.c_str(), NULL);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "--limit") == 0) limitMs = static_cast<DWORD>(atoi(argv[i + 1])) * 1000;
    // No crash of a test program may wait for a click: the error mode is inherited.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // Ctrl+C must reach the runner, which ends what runs, even when it was started in a
    // process group of its own (which turns Ctrl+C off).
    SetConsoleCtrlHandler(NULL, FALSE);
    InitializeCriticalSection(&jobLock);
    runEnded = CreateEventW(NULL, TRUE, FALSE, NULL);
    const std::wstring folder = Folder();

    // Two runners would start two stand-in enhancers of one window class: the second refuses
    // before it looks at anything.
    DWORD lockError;
    const HANDLE lock = TakeRunnerLock(&lockError);  // held until the runner ends
    if (lock == NULL) {
        Say(lockError == ERROR_SHARING_VIOLATION
                ? L"Another check.exe (of this kit or another copy of it), or host.exe --demo, runs for "
                  L"this user right now. Wait until it has ended, then start check.exe again. Nothing was changed."
                : L"Cannot take %LOCALAPPDATA%\\Torneval\\runner.lock (error " + std::to_wstring(lockError) +
                      L"), so cannot tell whether another check.exe or demo runs. Nothing was changed.");
        return Finish(kAnotherRunner);
    }
    if (FindWindowW(L"ZUM_WINDOW", NULL) != NULL) {
        Say(L"The ZUM enhancer (or a program with its window) is running. Quit it first: the\n"
            L"tests start an enhancer of their own and must not drive yours. Nothing was changed.");
        return Finish(kEnhancerUp);
    }
    const std::vector<std::wstring> programs = Programs(folder);
    if (programs.empty()) {
        Say(L"No test programs (*_tests.exe) were found in " + folder + L". Unpack the whole "
            L"kit to a folder and start check.exe there; it cannot run from inside the ZIP file. "
            L"Nothing was changed.");
        return Finish(kNoPrograms);
    }
    std::wstring why;
    if (!UsePrivateCurrentUser(kNewRun, Say, &why)) {
        Say(why + L".\nThe tests run only with an HKEY_CURRENT_USER of their own, under HKCU\\" +
            kPrivateKeysPlace + L", so that they write nothing of yours; nothing was run.");
        return Finish(kNoPrivateKey);
    }
    ClearTestFlags();
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    CreateDirectoryW((folder + L"results").c_str(), NULL);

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
    EndPrivateCurrentUser();
    SetEvent(runEnded);
    if (stopRequested) Say(L"Interrupted: the running test program and all it started were ended.");
    Say(L"Reports for a bug report: " + folder + L"results");
    Say(std::to_wstring(passed) + L" passed, " + std::to_wstring(failed) + L" failed");
    if (stopRequested) return kInterrupted;  // no one is there to press a key
    return Finish(failed == 0 && passed > 0 ? kPassed : kFailed);
}
