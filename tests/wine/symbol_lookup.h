// What dbghelp names at an address of a process whose symbols it has loaded, for the symbol
// tests and the crashing child they run.
#pragma once

#include <windows.h>

#include <dbghelp.h>

#include <string>

// The symbol, and its source file and line; empty, empty and 0 where dbghelp has none.
struct SymbolAt {
    std::string name, file;
    DWORD line = 0;
};

inline SymbolAt LookUpSymbol(HANDLE process, DWORD64 address) {
    SymbolAt found;
    char storage[sizeof(SYMBOL_INFO) + 256] = {};
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = 255;
    DWORD64 displacement = 0;
    if (SymFromAddr(process, address, &displacement, symbol)) found.name = symbol->Name;
    IMAGEHLP_LINE64 line = {};
    line.SizeOfStruct = sizeof line;
    DWORD column = 0;
    if (SymGetLineFromAddr64(process, address, &column, &line)) {
        found.file = line.FileName;
        found.line = line.LineNumber;
    }
    return found;
}
