// A registry tree copied whole, every key and every value with its type and its bytes, kept
// in a file while programs of ours change the tree, and put back exactly. Names are UTF-16
// and data the registry's raw bytes, so no code page can change them. Shared by the test
// kit's runner and the example host's demo; one of them at a time holds the tree.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "examples/settings/settings_copies.h"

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
    std::wstring keyClass;  // the class string given when the key was made
    bool isVolatile = false;  // gone at the next logoff
    // The key's DACL as RegGetKeySecurity gives it (self-relative); empty when not known (a
    // copy an older kit or demo saved), then neither put back nor compared.
    std::vector<BYTE> security;
    std::vector<SettingsValue> values;
    bool operator==(const SettingsKey& other) const {
        return path == other.path && keyClass == other.keyClass && isVolatile == other.isVolatile &&
               security == other.security && values == other.values;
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
// not be read (an absent tree reads fine), and then `why` names the key and the error.
bool SaveSettings(HKEY root, const std::wstring& path, SettingsTree* tree, std::wstring* why = NULL);

// Puts `tree` back under root\path: deletes what is there as far as it can, then creates
// every saved key (relative to its parent) and sets every saved value over whatever is left,
// and reads the tree again. True when it is the same; otherwise `differences`, if given,
// says what is not.
bool RestoreSettings(HKEY root, const std::wstring& path, const SettingsTree& tree,
                     std::vector<std::wstring>* differences = NULL);

// What `now` has that `saved` has not, and the other way round, one line each.
std::vector<std::wstring> SettingsDifferences(const SettingsTree& saved, const SettingsTree& now);

// The file: written to a temporary name, flushed, then moved over with write-through, so
// that a write cut short leaves the old file or none, never half a new one.
// A copy holds when it was taken (now, unless `taken` is given) and by what program.
bool StoreSettings(const std::wstring& file, const SettingsTree& tree, const FILETIME* taken = NULL,
                   const std::wstring& by = L"");
enum class Loaded { kCopy, kNoFile, kUnreadable, kDamaged };
// Reads version 3 (UTF-16, keys in full, checksummed), version 2 (the same without the keys'
// class, volatility and security) and version 1 (an older kit's, in the ANSI code page).
// kUnreadable: the file is there but cannot be opened or read now (another program holds it
// open, access denied): nothing is known of its content. `taken`: when the copy was taken,
// as it says (version 3) or as old as its file (earlier versions wrote a copy once); `by`,
// what took it, if it says.
Loaded LoadSettings(const std::wstring& file, SettingsTree* tree, std::wstring* why = NULL,
                    FILETIME* taken = NULL, std::wstring* by = NULL);

// One program at a time may copy and put back the tree, per user and across all of the user's
// sessions: a file in the user's %LOCALAPPDATA%\Torneval held open without sharing. Null if
// another holds it (`error` is then ERROR_SHARING_VIOLATION) or it cannot be made.
// The program's own lock also holds an earlier version's, Local\TornevalSettingsCopy, which a
// running earlier kit or demo holds. `name` is for tests, which must not take the lock of a
// kit that runs them.
HANDLE TakeSettingsLock(DWORD* error = NULL, const wchar_t* name = L"settings.lock");

// Where a program keeps its copy, in the user's local application data, whichever folder it
// was started from: %LOCALAPPDATA%\Torneval\NAME. Empty if there is no such folder.
std::wstring SettingsCopyPath(const wchar_t* name);

// Every place a copy of HKCU\SOFTWARE\ZUM may be, for a program in `folder` (ending in a
// backslash): the shared copy first (where a new one goes), then those of earlier versions:
// the kit's and the demo's in %LOCALAPPDATA%\Torneval, an older kit's in `folder` (unless that
// is the shared copy's folder). Empty if there is no such local folder.
std::vector<std::wstring> SettingsCopyPlaces(const std::wstring& folder);

// The copies in those places, as DealWithCopies and PutBackAndRemove want them, over the real
// files and registry; what they find and do is said line by line to `say`.
class SettingsCopies {
public:
    // `program` names what takes a new copy, in the copy.
    SettingsCopies(const std::wstring& tree, const std::vector<std::wstring>& places,
                   void (*say)(const std::wstring& line), const std::wstring& program = L"");
    size_t Count() const { return places_.size(); }
    // The history is kept in the lock TakeSettingsLock gave, which this run holds.
    void KeepHistoryIn(HANDLE lock) { lock_ = lock; }
    std::vector<Interval> History() const;
    bool Record(size_t i);
    FoundCopy Inspect(size_t i);
    void Refuse(size_t i);
    bool MoveAside(size_t i);
    bool PutBackLeftover(size_t i);
    bool PutBack(size_t i);
    bool Adopt(size_t i);
    bool Discard(size_t i);
    bool Remove(size_t i);
    void Lost();
    bool TakeCopy();
    const std::wstring& Place(size_t i) const { return places_[i]; }
    const SettingsTree& Tree(size_t i) const { return trees_[i]; }
    // The places where a copy is, without reading one.
    std::vector<std::wstring> There() const;

private:
    std::wstring Taken(size_t i) const;
    std::wstring tree_;
    std::vector<std::wstring> places_, why_, by_;
    std::vector<SettingsTree> trees_;
    std::vector<FILETIME> written_;
    void (*say_)(const std::wstring& line);
    std::wstring program_;
    HANDLE lock_ = NULL;
};

// The calls that write, as the code makes them; tests put stand-ins in to fail them.
struct SettingsCalls {
    LSTATUS(WINAPI* createKey)(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR keyClass, DWORD options,
                               REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                               LPDWORD disposition);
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
