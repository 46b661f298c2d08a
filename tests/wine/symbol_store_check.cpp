// Checks a symbol store made by the symbols package against the DLL and PDB it was made from.
// Usage: symbol_store_check STORE DLL PDB; prints what it found, exits 0 when both files are
// where a debugger looks for them, byte for byte, and nothing else is in the store.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pe_image.h"

namespace {

std::vector<char> Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Where a debugger's symbol server client looks for each file, from the image's headers.
bool StorePaths(const std::string& dll, std::string* dllFolder, std::string* pdbFolder) {
    PeImage image(dll);
    if (!image.valid()) return false;
    char text[64];
    snprintf(text, sizeof text, "%08lX%lX", static_cast<unsigned long>(image.nt()->FileHeader.TimeDateStamp),
             static_cast<unsigned long>(image.nt()->OptionalHeader.SizeOfImage));
    *dllFolder = text;
    const CodeViewRecord* record = image.CodeView();
    if (record == nullptr || record->signature != 0x53445352) return false;  // "RSDS"
    const GUID& guid = record->guid;
    snprintf(text, sizeof text, "%08lX%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X%lX",
             static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
             guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
             guid.Data4[6], guid.Data4[7], static_cast<unsigned long>(record->age));
    *pdbFolder = text;
    return true;
}

int CountFiles(const std::string& folder) {
    int files = 0;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0) continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            files += CountFiles(folder + "\\" + found.cFileName);
        else
            ++files;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string store = argv[1];
    std::string dllFolder, pdbFolder;
    if (Read(argv[3]).empty() || !StorePaths(argv[2], &dllFolder, &pdbFolder)) {
        printf("cannot read the DLL's identity\n");
        return 1;
    }
    int status = 0;
    const std::string expected[][2] = {{store + "\\TORNEVAL.dll\\" + dllFolder + "\\TORNEVAL.dll", argv[2]},
                                       {store + "\\TORNEVAL.pdb\\" + pdbFolder + "\\TORNEVAL.pdb", argv[3]}};
    for (const auto& pair : expected) {
        bool same = Read(pair[0]) == Read(pair[1]);
        printf("%s %s\n", same ? "found" : "MISSING OR DIFFERENT", pair[0].c_str());
        if (!same) status = 1;
    }
    int files = CountFiles(store);
    printf("%d files in the store\n", files);
    return files == 2 ? status : 1;
}
