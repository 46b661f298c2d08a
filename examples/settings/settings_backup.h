// A registry tree copied whole, every key and every value with its type and its bytes, kept
// in a file while programs of ours change the tree, and put back exactly. Names are UTF-16
// and data the registry's raw bytes, so no code page can change them. Shared by the test
// kit's runner and the example host's demo; one of them at a time holds the tree.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct SettingsValue {
    std::wstring name;  // L"" for the key's default value
    DWORD type;
    std::vector<BYTE> data;
    bool operator==(const SettingsValue& other) const {
        return name == other.name && type == other.type && data == other.data;
    }
};

struct SettingsKey {
    std::wstring path;  // below the tree's root, by backslashes; L"" for the root itself
    std::vector<SettingsValue> values;
    bool operator==(const SettingsKey& other) const {
        return path == other.path && values == other.values;
    }
};

struct SettingsTree {
    bool present = false;           // the tree's root key existed
    std::vector<SettingsKey> keys;  // each key before its subkeys
    bool operator==(const SettingsTree& other) const {
        return present == other.present && keys == other.keys;
    }
};

// Reads the tree under root\path, each key opened relative to its parent; false if it could
// not be read (an absent tree reads fine).
bool SaveSettings(HKEY root, const std::wstring& path, SettingsTree* tree);

// Puts `tree` back under root\path: deletes what is there as far as it can, then creates
// every saved key (relative to its parent) and sets every saved value over whatever is left,
// and reads the tree again. True when it is the same; otherwise `differences`, if given,
// says what is not.
bool RestoreSettings(HKEY root, const std::wstring& path, const SettingsTree& tree,
                     std::vector<std::wstring>* differences = NULL);

// Puts back the tree saved in `file`. The file is deleted only once the tree reads back
// equal to it: a copy that could not be put back exactly stays for the next attempt.
// `details` says why the copy cannot be read, or what differs.
enum class Restored { kNoCopy, kDamaged, kDone, kDiffers };
Restored PutBackCopy(HKEY root, const std::wstring& path, const std::wstring& file,
                     std::vector<std::wstring>* details);

// What `now` has that `saved` has not, and the other way round, one line each.
std::vector<std::wstring> SettingsDifferences(const SettingsTree& saved, const SettingsTree& now);

// The file: written to a temporary name, flushed, then moved over with write-through, so
// that a write cut short leaves the old file or none, never half a new one.
bool StoreSettings(const std::wstring& file, const SettingsTree& tree);
enum class Loaded { kCopy, kNoFile, kDamaged };
// Reads version 2 (UTF-16, checksummed) and version 1 (an older kit's, in the ANSI code page).
Loaded LoadSettings(const std::wstring& file, SettingsTree* tree, std::wstring* why = NULL);

// One program at a time may copy and put back the tree, per user. Null if another holds it.
HANDLE TakeSettingsLock();

// Where a program keeps its copy, in the user's local application data, whichever folder it
// was started from: %LOCALAPPDATA%\Torneval\NAME. Empty if there is no such folder.
std::wstring SettingsCopyPath(const wchar_t* name);

// The calls that write, as the code makes them; tests put stand-ins in to fail them.
struct SettingsCalls {
    LSTATUS(WINAPI* deleteTree)(HKEY key, LPCWSTR subkey);
    LSTATUS(WINAPI* setValue)(HKEY key, LPCWSTR name, DWORD reserved, DWORD type,
                              const BYTE* data, DWORD size);
    BOOL(WINAPI* writeFile)(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                            LPOVERLAPPED overlapped);
    BOOL(WINAPI* flushFile)(HANDLE file);
    BOOL(WINAPI* moveFile)(LPCWSTR from, LPCWSTR to, DWORD flags);
};
extern SettingsCalls settingsCalls;
extern const SettingsCalls kSystemSettingsCalls;

// For messages: UTF-16 to UTF-8.
std::string Utf8(const std::wstring& text);
