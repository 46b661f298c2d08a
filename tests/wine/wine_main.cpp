// The main of every Wine test program: before anything else, HKEY_CURRENT_USER is mapped to a
// key of the run's own (check.exe's, or this program's when run alone), so that the tests'
// writes to the enhancer's settings never reach the user's. Without one, nothing runs.
#include <gtest/gtest.h>

#include <stdio.h>

#include "examples/private_user/private_user.h"

namespace {
[[maybe_unused]] void Say(const std::wstring& line) { fprintf(stderr, "%s\n", Utf8(line).c_str()); }
}  // namespace

int main(int argc, char** argv) {
#ifndef TORNEVAL_PLANT_NO_PRIVATE_KEY  // the kit's test of its own tree check: a program that skips it
    std::wstring why;
    if (!UsePrivateCurrentUser(kParentRun, Say, &why)) {
        Say(why + L"; the tests run only with an HKEY_CURRENT_USER of their own, and none was run.");
        return 4;
    }
#endif
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    EndPrivateCurrentUser();
    return status;
}
