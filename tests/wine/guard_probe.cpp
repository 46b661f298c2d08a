// A test-only DLL built as TORNEVAL.dll is, with the same guard source: one function that
// writes as many bytes as it is told into a 16-byte local buffer, and the guard's value.
#include <windows.h>

#include "plugin/stack_guard.h"

extern "C" uintptr_t __stack_chk_guard;

namespace {
// Out of line and through a volatile pointer, so the compiler cannot see the overrun coming.
__attribute__((noinline)) void Fill(volatile char* buffer, int count) {
    for (int i = 0; i < count; ++i) buffer[i] = 'x';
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
