// The child process of the stack-guard tests. Usage: guard_child fill N | guard
//   fill N   loads guard_probe.dll, has it write N bytes into its 16-byte buffer, and prints
//            "returned" if the call came back;
//   guard    prints the guard's value in this process.
// Any exception handler that runs prints "handler" and exits with 3: a fast fail runs none.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

LONG WINAPI Handler(EXCEPTION_POINTERS*) {
    printf("handler");
    fflush(stdout);
    ExitProcess(3);
}

}  // namespace

int main(int argc, char** argv) {
    SetUnhandledExceptionFilter(Handler);
    AddVectoredExceptionHandler(1, Handler);
    HMODULE probe = LoadLibraryA("guard_probe.dll");
    if (probe == NULL) return 10;
    typedef int(__cdecl * FillFunction)(int);
    typedef uintptr_t(__cdecl * GuardFunction)();
    auto fill = reinterpret_cast<FillFunction>(reinterpret_cast<void*>(GetProcAddress(probe, "ProbeFill")));
    auto guard = reinterpret_cast<GuardFunction>(reinterpret_cast<void*>(GetProcAddress(probe, "ProbeGuard")));
    if (fill == NULL || guard == NULL) return 11;

    if (argc == 3 && strcmp(argv[1], "fill") == 0) {
        fill(atoi(argv[2]));
        printf("returned");
    } else if (argc == 2 && strcmp(argv[1], "guard") == 0) {
        printf("%08lx", static_cast<unsigned long>(guard()));
    } else {
        return 12;
    }
    fflush(stdout);
    return 0;
}
