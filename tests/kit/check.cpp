// check.exe, the runner of the Windows test kit: runs every *_tests.exe beside it, one at a
// time with a time limit, and leaves the user's enhancer settings (HKCU\SOFTWARE\ZUM) as they
// were, whatever the programs do.
//   check [--limit SECONDS]
// Prints a line per program and last "N passed, N failed" (test cases); exits 0 only if every
// case passed. GoogleTest's XML report of each program goes to the results folder beside it.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/settings_backup.h"

namespace {

const char kTree[] = "SOFTWARE\\ZUM";
const char kBackupFile[] = "saved-settings.dat";
DWORD limitMs = 300 * 1000;

std::string Folder() {
    char path[MAX_PATH] = {};
    std::string self(path, GetModuleFileNameA(NULL, path, MAX_PATH));
    return self.substr(0, self.find_last_of("\\/") + 1);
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
        printf("\nPress a key to close this window.\n");
        HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        FlushConsoleInputBuffer(input);
        INPUT_RECORD record;
        DWORD read;
        while (ReadConsoleInputA(input, &record, 1, &read) &&
               !(record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)) {
        }
    }
    return status;
}

// What the runner saved, and whether it has been put back; also for the console's close.
std::string backupPath;
volatile LONG restored = 1;

bool PutBack() {
    if (InterlockedExchange(&restored, 1) == 1) return true;
    SettingsTree saved;
    if (!LoadSettings(backupPath, &saved) || !RestoreSettings(HKEY_CURRENT_USER, kTree, saved)) {
        printf("COULD NOT PUT BACK HKCU\\%s: the saved copy stays in %s\n", kTree, backupPath.c_str());
        return false;
    }
    DeleteFileA(backupPath.c_str());
    return true;
}

BOOL WINAPI OnConsoleEvent(DWORD) {
    PutBack();
    return FALSE;  // and let the system end the runner
}

struct Outcome {
    int passed = 0, failed = 0;
    std::string note;
};

// The counts from GoogleTest's XML report: the first element's tests, failures and errors.
bool ReadReport(const std::string& path, int* tests, int* failed, int* disabled) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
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

Outcome Run(const std::string& folder, const std::string& program) {
    Outcome outcome;
    const std::string name = program.substr(0, program.size() - 4);
    const std::string report = folder + "results\\" + name + ".xml";
    DeleteFileA(report.c_str());
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE log = CreateFileA((folder + "results\\" + name + ".log").c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, NULL);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = log;
    startup.hStdError = log;
    std::string commandLine = "\"" + folder + program + "\" \"--gtest_output=xml:" + report + "\"";
    // Whatever the program starts (stand-in enhancers, crashing children) ends with it.
    HANDLE job = CreateJobObjectA(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    PROCESS_INFORMATION process = {};
    DWORD started = GetTickCount();
    if (!CreateProcessA(NULL, &commandLine[0], NULL, NULL, TRUE, CREATE_SUSPENDED, NULL,
                        folder.c_str(), &startup, &process)) {
        outcome.failed = 1;
        outcome.note = "COULD NOT RUN (error " + std::to_string(GetLastError()) + ")";
        CloseHandle(log);
        CloseHandle(job);
        return outcome;
    }
    AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    DWORD exitCode = 0;
    bool ended = WaitForSingleObject(process.hProcess, limitMs) == WAIT_OBJECT_0;
    if (ended) GetExitCodeProcess(process.hProcess, &exitCode);
    TerminateJobObject(job, 1);
    CloseHandle(job);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(log);

    int tests = 0, failed = 0, disabled = 0;
    bool reported = ReadReport(report, &tests, &failed, &disabled);
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.1f s", (GetTickCount() - started) / 1000.0);
    if (!ended) {
        outcome.failed = 1;
        outcome.note = "TIMED OUT after " + std::to_string(limitMs / 1000) + " s, counted as one failed case";
    } else if (!reported) {
        char code[16];
        snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(exitCode));
        outcome.failed = 1;
        outcome.note = std::string("ENDED WITHOUT A REPORT (exit ") + code + "), counted as one failed case";
    } else {
        outcome.passed = tests - failed - disabled;
        outcome.failed = failed + (exitCode != 0 && failed == 0 ? 1 : 0);
        outcome.note = std::to_string(outcome.passed) + " passed, " + std::to_string(outcome.failed) +
                       " failed (" + seconds + ")";
    }
    return outcome;
}

std::vector<std::string> Programs(const std::string& folder) {
    std::vector<std::string> programs;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*_tests.exe").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return programs;
    do programs.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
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
    const std::string folder = Folder();
    backupPath = folder + kBackupFile;

    // A runner that was ended mid-run left its copy: put the user's settings back first.
    if (GetFileAttributesA(backupPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
        restored = 0;
        if (!PutBack()) return Finish(4);
        printf("A previous run was ended before it could put back HKCU\\%s; restored it from %s.\n",
               kTree, kBackupFile);
    }
    if (FindWindowA("ZUM_WINDOW", NULL) != NULL) {
        printf("The ZUM enhancer (or a program with its window) is running. Quit it first: the\n"
               "tests start an enhancer of their own and must not drive yours. Nothing was changed.\n");
        return Finish(3);
    }
    SettingsTree saved;
    if (!SaveSettings(HKEY_CURRENT_USER, kTree, &saved) || !StoreSettings(backupPath, saved)) {
        printf("Cannot save HKCU\\%s to %s; nothing was run.\n", kTree, backupPath.c_str());
        return Finish(4);
    }
    restored = 0;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    CreateDirectoryA((folder + "results").c_str(), NULL);
    printf("Saved HKCU\\%s (%s); it is put back after the run.\n", kTree,
           saved.present ? "present" : "absent");

    int passed = 0, failed = 0;
    for (const std::string& program : Programs(folder)) {
        Outcome outcome = Run(folder, program);
        printf("%-32s %s\n", program.c_str(), outcome.note.c_str());
        fflush(stdout);
        passed += outcome.passed;
        failed += outcome.failed;
    }
    bool back = PutBack();
    printf("Put back HKCU\\%s as it was: %s.\n", kTree, back ? "done" : "FAILED");
    printf("Reports for a bug report: %sresults\n", folder.c_str());
    printf("%d passed, %d failed\n", passed, failed);
    return Finish(failed == 0 && passed > 0 && back ? 0 : 1);
}
