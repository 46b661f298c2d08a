// The processing-state rule stated a second way, for checking the plug-in's own parser: the
// value must exist and fit in 128 bytes; its text (to the first NUL or the end of the bytes)
// is read as C's strtoull reads a decimal number; on only when that is exactly zero, with no
// overflow.
#pragma once

#include <errno.h>
#include <stdlib.h>

#include <string>

inline int ExpectedProcessingOn(bool present, const std::string& bytes) {
    if (!present || bytes.size() > 128) return 0;
    std::string text = bytes.c_str();  // up to the first NUL
    errno = 0;
    char* end = nullptr;
    unsigned long long number = strtoull(text.c_str(), &end, 10);
    return number == 0 && errno != ERANGE ? 1 : 0;
}
