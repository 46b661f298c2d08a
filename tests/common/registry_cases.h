// The enhancer's registry value and the state it reads as, one table for both suites.
#pragma once

#include <string>

enum class ValueKind { NoKey, KeyWithoutDefault, Value };

struct RegistryCase {
    const char* name;
    ValueKind kind;
    unsigned long type;  // REG_SZ 1, REG_BINARY 3, REG_DWORD 4
    std::string data;    // the exact bytes stored, NULs included
    int expectOn;
};

inline std::string Repeat(char c, size_t count) { return std::string(count, c); }
inline std::string Sz(const std::string& text) { return text + std::string(1, '\0'); }

inline const RegistryCase* RegistryCases(size_t* count) {
    static const RegistryCase cases[] = {
        {"zero", ValueKind::Value, 1, Sz("0"), 1},
        {"one", ValueKind::Value, 1, Sz("1"), 0},
        {"two", ValueKind::Value, 1, Sz("2"), 0},
        {"space seven", ValueKind::Value, 1, Sz(" 7"), 0},
        {"minus one", ValueKind::Value, 1, Sz("-1"), 0},
        {"minus zero", ValueKind::Value, 1, Sz("-0"), 1},
        {"plus zero", ValueKind::Value, 1, Sz("+0"), 1},
        {"plus one", ValueKind::Value, 1, Sz("+1"), 0},
        {"double zero", ValueKind::Value, 1, Sz("00"), 1},
        {"white space then zero", ValueKind::Value, 1, Sz("\t\n\v\f\r 0"), 1},
        {"zero then text", ValueKind::Value, 1, Sz("0x15"), 1},
        {"two signs", ValueKind::Value, 1, Sz("+-1"), 1},
        {"present but empty", ValueKind::Value, 1, Sz(""), 1},
        {"no bytes at all", ValueKind::Value, 3, "", 1},
        {"no digits", ValueKind::Value, 1, Sz("abc"), 1},
        {"no key", ValueKind::NoKey, 0, "", 0},
        {"key without default value", ValueKind::KeyWithoutDefault, 0, "", 0},
        {"128 bytes", ValueKind::Value, 1, Sz(Repeat('0', 127)), 1},
        {"129 bytes", ValueKind::Value, 1, Sz(Repeat('0', 128)), 0},
        {"128 bytes ending in one", ValueKind::Value, 1, Sz(Repeat('0', 126) + "1"), 0},
        {"dword 0", ValueKind::Value, 4, std::string("\0\0\0\0", 4), 1},
        {"dword 1", ValueKind::Value, 4, std::string("\1\0\0\0", 4), 1},
        {"text beginning with 1", ValueKind::Value, 1, Sz("1 and more"), 0},
        {"binary zero without NUL", ValueKind::Value, 3, "0", 1},
        {"binary seven without NUL", ValueKind::Value, 3, "7", 0},
        {"binary 128 zeros without NUL", ValueKind::Value, 3, Repeat('0', 128), 1},
        {"binary 127 zeros and a one", ValueKind::Value, 3, Repeat('0', 127) + "1", 0},
        {"text after the NUL is not read", ValueKind::Value, 3, std::string("0\0" "5", 3), 1},
        {"2^32", ValueKind::Value, 1, Sz("4294967296"), 0},
        {"2^64", ValueKind::Value, 1, Sz("18446744073709551616"), 0},
        {"a hundred zeros", ValueKind::Value, 1, Sz(Repeat('0', 100)), 1},
        {"a hundred zeros then one", ValueKind::Value, 1, Sz(Repeat('0', 100) + "1"), 0},
    };
    *count = sizeof cases / sizeof cases[0];
    return cases;
}
