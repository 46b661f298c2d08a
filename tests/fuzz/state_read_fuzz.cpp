// Arbitrary registry values through the state read, against a second, independent statement
// of the rule (common/state_rule.h).
//
// Input: byte 0 chooses what is stored (no key / key without default value / a value) and
// the value's type; the remaining bytes, 0 to 300 of them, are the value's data.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "common/state_rule.h"
#include "controller/controller.h"
#include "standin.h"

namespace {
const char kSubkey[] = "SOFTWARE\\ZUM\\8\\12\\LASTUSED_ZUMP\\byAll";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size == 0 || size > 301) return -1;  // outside the inputs this target describes
    standin::Reset();
    moduleState = ModuleState{};
    const uint8_t shape = input[0];
    const uint8_t* data = input + 1;
    const size_t length = size - 1;
    const DWORD types[] = {REG_SZ, REG_BINARY, REG_DWORD, 7 /* REG_MULTI_SZ */};
    const bool present = shape % 4 >= 2;
    if (shape % 4 == 1) standin::CreateKey(kSubkey);
    if (present)
        standin::SetDefaultValue(kSubkey, types[(shape / 4) % 4], std::vector<BYTE>(data, data + length));

    int on = -1;
    if (ReadProcessingState(&on) != 0) abort();
    if (on != ExpectedProcessingOn(present, std::string(reinterpret_cast<const char*>(data), length)))
        abort();
    if (standin::OpenKeys() != 0) abort();
    return 0;
}
