// The module's stack protector for real, in a test DLL built with TORNEVAL.dll's flags and
// guard source: an overrun ends the process at once with a fast fail, and every process gets
// a guard of its own.
#include <gtest/gtest.h>

#include <string>

#include "wine_harness.h"

namespace {

ChildResult RunChild(const std::string& arguments) {
    return RunProgram("guard_child.exe", arguments);
}

// Both ways out: the fast fail, and the termination a system without it gets (Windows 7,
// where int 0x29 is an exception a handler could catch).
TEST(StackGuard, AnOverrunEndsTheProcessAtOnceAndAFitReturns) {
    struct Case {
        const char* mode;
        int bytes;
        DWORD exitCode;
        const char* output;
    };
    const Case cases[] = {
        {"fill", 16, 0, "returned"},                   // fills the buffer exactly
        {"fill", 64, STATUS_STACK_BUFFER_OVERRUN, ""},  // 0xC0000409; no handler, no return
        {"fill-without-fast-fail", 16, 0, "returned"},
        {"fill-without-fast-fail", 64, STATUS_STACK_BUFFER_OVERRUN, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.bytes);
        ChildResult child = RunChild(std::string(c.mode) + " " + std::to_string(c.bytes));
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
