// A test-only DLL built as TORNEVAL.dll is, with the same guard source: one function that
// writes as many bytes as it is told into a 16-byte local buffer, the guard's value, and a
// crash through a bad pointer whose stack the symbol tests read back from the PDB.
#include <windows.h>

#include "plugin/stack_guard.h"

extern "C" uintptr_t __stack_chk_guard;
// Read by the guard's failure routine.
extern "C" {
int guardProbeWithoutFastFail = 0;
}

namespace {
// Out of line and through a volatile pointer, so the compiler cannot see the overrun coming.
__attribute__((noinline)) void Fill(volatile char* buffer, int count) {
    for (int i = 0; i < count; ++i) buffer[i] = 'x';
}
// The faulting function of the crash test, and its caller: neither inlined nor tail-called,
// so that both are frames of their own (the caller has work left after the call).
__attribute__((noinline)) int WriteThrough(volatile int* target) {
    *target = 0x29;
    return *target;
}

__attribute__((noinline)) int CallWriteThrough(volatile int* target) {
    return WriteThrough(target) + 1;
}
}  // namespace

extern "C" __attribute__((no_stack_protector)) BOOL WINAPI DllMain(HINSTANCE instance,
                                                                   DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) SeedStackGuard(instance);
    return TRUE;
}

extern "C" __declspec(dllexport) int ProbeFill(int count) {
    char buffer[16];
    Fill(buffer, count);
    return buffer[0];
}

extern "C" __declspec(dllexport) uintptr_t ProbeGuard() {
    return __stack_chk_guard;
}

extern "C" __declspec(dllexport) int ProbeCrash(uintptr_t address) {
    return CallWriteThrough(reinterpret_cast<volatile int*>(address));
}

// From now on an overrun takes the path of a system without fast fail (Windows 7).
extern "C" __declspec(dllexport) void ProbeWithoutFastFail() {
    guardProbeWithoutFastFail = 1;
}
