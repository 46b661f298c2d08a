// The module's stack protector for real, in a test DLL built with TORNEVAL.dll's flags and
// guard source: an overrun ends the process at once with a fast fail, and every process gets
// a guard of its own.
#include <gtest/gtest.h>

#include <string>

#include "wine_harness.h"

namespace {

struct ChildResult {
    DWORD exitCode;
    std::string output;
};

// Runs guard_child.exe with `arguments`, collecting what it prints.
ChildResult RunChild(const std::string& arguments) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return {~0u, "no pipe"};
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process = {};
    std::string commandLine = "\"" + ExecutableDirectory() + "guard_child.exe\" " + arguments;
    BOOL started = CreateProcessA(NULL, &commandLine[0], NULL, NULL, TRUE, 0, NULL,
                                  ExecutableDirectory().c_str(), &startup, &process);
    CloseHandle(writeEnd);
    ChildResult result = {~0u, ""};
    if (started) {
        char chunk[256];
        DWORD read;
        while (ReadFile(readEnd, chunk, sizeof chunk, &read, NULL) && read > 0)
            result.output.append(chunk, read);
        WaitForSingleObject(process.hProcess, 30000);
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readEnd);
    return result;
}

TEST(StackGuard, AnOverrunEndsTheProcessAtOnceAndAFitReturns) {
    struct Case {
        int bytes;
        DWORD exitCode;
        const char* output;
    };
    const Case cases[] = {
        {16, 0, "returned"},                   // fills the buffer exactly
        {64, STATUS_STACK_BUFFER_OVERRUN, ""},  // 0xC0000409; no handler, no return
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        ChildResult child = RunChild("fill " + std::to_string(c.bytes));
        EXPECT_EQ(c.exitCode, child.exitCode);
        EXPECT_EQ(c.output, child.output);
    }
}

TEST(StackGuard, EachProcessGetsAGuardOfItsOwn) {
    ChildResult first = RunChild("guard"), second = RunChild("guard");
    ASSERT_EQ(0u, first.exitCode);
    ASSERT_EQ(0u, second.exitCode);
    EXPECT_EQ(8u, first.output.size());  // eight hex digits
    EXPECT_NE(first.output, second.output);
}

}  // namespace
