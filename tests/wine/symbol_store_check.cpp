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

namespace {

std::vector<char> Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

template <typename T>
bool At(const std::vector<char>& bytes, size_t offset, T* value) {
    if (offset + sizeof(T) > bytes.size()) return false;
    memcpy(value, &bytes[offset], sizeof(T));
    return true;
}

// Where a debugger's symbol server client looks for each file, from the image's headers.
bool StorePaths(const std::vector<char>& image, std::string* dllFolder, std::string* pdbFolder) {
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS32 nt;
    if (!At(image, 0, &dos) || !At(image, static_cast<size_t>(dos.e_lfanew), &nt)) return false;
    char text[64];
    snprintf(text, sizeof text, "%08lX%lX", static_cast<unsigned long>(nt.FileHeader.TimeDateStamp),
             static_cast<unsigned long>(nt.OptionalHeader.SizeOfImage));
    *dllFolder = text;
    const IMAGE_DATA_DIRECTORY& debug = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
    const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        &image[static_cast<size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
               nt.FileHeader.SizeOfOptionalHeader]);
    for (DWORD at = 0; at + sizeof(IMAGE_DEBUG_DIRECTORY) <= debug.Size; at += sizeof(IMAGE_DEBUG_DIRECTORY)) {
        size_t offset = 0;
        for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
            DWORD rva = debug.VirtualAddress + at;
            if (rva >= sections[i].VirtualAddress && rva < sections[i].VirtualAddress + sections[i].SizeOfRawData)
                offset = rva - sections[i].VirtualAddress + sections[i].PointerToRawData;
        }
        IMAGE_DEBUG_DIRECTORY entry;
        if (offset == 0 || !At(image, offset, &entry)) return false;
        if (entry.Type != IMAGE_DEBUG_TYPE_CODEVIEW) continue;
        DWORD signature, age;
        GUID guid;
        if (!At(image, entry.PointerToRawData, &signature) || signature != 0x53445352 ||
            !At(image, entry.PointerToRawData + 4, &guid) || !At(image, entry.PointerToRawData + 20, &age))
            return false;
        snprintf(text, sizeof text, "%08lX%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X%lX",
                 static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                 guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                 guid.Data4[6], guid.Data4[7], static_cast<unsigned long>(age));
        *pdbFolder = text;
        return true;
    }
    return false;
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
    std::vector<char> dll = Read(argv[2]), pdb = Read(argv[3]);
    std::string dllFolder, pdbFolder;
    if (dll.empty() || pdb.empty() || !StorePaths(dll, &dllFolder, &pdbFolder)) {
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
