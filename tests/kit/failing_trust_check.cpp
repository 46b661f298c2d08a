// A helper of windows_check_test.sh, not shipped: stands in for trust_check.exe, running the
// real one (real_trust_check.exe beside it) with the same arguments, except that the step
// whose first words match TORNEVAL_FAILING_STEP (say "remove-machine-root" or "expect
// 0x800B0100") fails with exit 1 and does nothing: one row of the script's table made to fail.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

int main(int argc, char** argv) {
    char failing[128] = {};
    GetEnvironmentVariableA("TORNEVAL_FAILING_STEP", failing, sizeof failing);
    std::string step;
    for (int i = 1; i < argc && step.size() < strlen(failing); ++i) step += (i > 1 ? " " : "") + std::string(argv[i]);
    if (failing[0] != '\0' && step == failing) {
        printf("0xFFFFFFFF failed on purpose\n");
        return 1;
    }
    char self[MAX_PATH];
    std::string path(self, GetModuleFileNameA(NULL, self, MAX_PATH));
    std::string command = "\"" + path.substr(0, path.find_last_of("\\/") + 1) + "real_trust_check.exe\"";
    for (int i = 1; i < argc; ++i) command += std::string(" \"") + argv[i] + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(NULL, &command[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) return 3;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 3;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
