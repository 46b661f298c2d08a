// What -fstack-protector-strong needs at run time, without libssp: the guard that protected
// functions copy into their frames and check on return, and the routine a failed check calls.
#include "plugin/stack_guard.h"

#include <ntsecapi.h>

#ifdef TORNEVAL_GUARD_PROBE
// The tests' probe DLL, built from this file, can take the path of a system without fast fail.
extern "C" int guardProbeWithoutFastFail;
#endif

namespace {
bool FastFailAvailable() {
#ifdef TORNEVAL_GUARD_PROBE
    if (guardProbeWithoutFastFail) return false;
#endif
    return IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE) != FALSE;
}
}  // namespace

extern "C" {

// Replaced at process attach; this value only matters if the system's generator fails.
// The names here are the compiler's own, reserved ones by design.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
uintptr_t __stack_chk_guard = 0x2B992DDFu;

// A frame's copy of the guard was overwritten: the stack can no longer be trusted, so end the
// process at once, as MSVC's /GS does, running no handler and showing no message. A fast
// fail does that from Windows 8 on; before, int 0x29 raises an exception that a handler could
// catch, so there the process is terminated with the same status.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
__attribute__((noreturn)) void __stack_chk_fail() {
    if (FastFailAvailable())
        __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __builtin_unreachable();
}

}  // extern "C"

void SeedStackGuard(HINSTANCE instance) {
    // RtlGenRandom is advapi32's, already imported; BCryptGenRandom would add bcrypt.dll.
    if (!RtlGenRandom(&__stack_chk_guard, sizeof __stack_chk_guard))
        __stack_chk_guard ^= reinterpret_cast<uintptr_t>(instance);  // at least ASLR's bits
}
