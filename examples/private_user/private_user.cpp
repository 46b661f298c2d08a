#include "private_user.h"

#include <shlobj.h>
#include <stdio.h>
#include <wchar.h>

const wchar_t kPrivateKeyVariable[] = L"TORNEVAL_PRIVATE_HKCU";
const wchar_t kPrivateKeysPlace[] = L"Software\\Torneval";
LSTATUS(WINAPI* overridePredefinedKey)(HKEY predefined, HKEY replacement) = RegOverridePredefKey;
HKEY privateKeysRoot = HKEY_CURRENT_USER;

namespace {

const wchar_t kByHandName[] = L"by-hand";
const wchar_t kMarker[] = L"Torneval private key";  // a value naming the key, read back through the mapping

HKEY place;      // Software\Torneval, opened before the mapping
HKEY privateKey;  // what HKEY_CURRENT_USER is mapped to
std::wstring privateName;
bool ownKey;     // made for this run: removed when it ends

unsigned long long CreationTime(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::wstring RunKeyName(DWORD processId, unsigned long long created) {
    wchar_t name[64];
    swprintf(name, 64, L"run-%lu-%016llx", static_cast<unsigned long>(processId), created);
    return name;
}

// A run's key names its process; anything else under Software\Torneval is no run's.
bool ParseRunKey(const std::wstring& name, DWORD* processId, unsigned long long* created) {
    unsigned long id = 0;
    unsigned long long time = 0;
    int used = 0;
    if (swscanf(name.c_str(), L"run-%lu-%16llx%n", &id, &time, &used) != 2 ||
        static_cast<size_t>(used) != name.size() || RunKeyName(id, time) != name)
        return false;
    *processId = id;
    *created = time;
    return true;
}

// Whether the process that made the run's key still runs. When in doubt (a process we may not
// ask), it does: a live run's key is never taken from under it.
bool RunGoesOn(DWORD processId, unsigned long long created) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
    if (process == NULL) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool same = CreationTime(process) == created && GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return same;
}

void RemoveLeftovers(void (*say)(const std::wstring&)) {
    for (DWORD index = 0;;) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(place, index, name, &length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) return;
        DWORD processId;
        unsigned long long created;
        if (!ParseRunKey(name, &processId, &created) || RunGoesOn(processId, created)) {
            ++index;
            continue;
        }
        LSTATUS status = RegDeleteTreeW(place, name);
        if (status == ERROR_SUCCESS) status = RegDeleteKeyW(place, name);
        if (status == ERROR_SUCCESS) {
            say(L"Removed HKCU\\" + std::wstring(kPrivateKeysPlace) + L"\\" + name +
                L", the private key of a run that was ended.");
        } else {
            say(L"Cannot remove HKCU\\" + std::wstring(kPrivateKeysPlace) + L"\\" + name +
                L", the private key of a run that was ended (error " + std::to_wstring(status) +
                L"); it is left as it is, and this run uses a new key.");
            ++index;
        }
    }
}

bool Failed(const std::wstring& what, LSTATUS status, std::wstring* why) {
    *why = what + L" (error " + std::to_wstring(status) + L")";
    if (privateKey != NULL) RegCloseKey(privateKey);
    if (ownKey) {
        RegDeleteTreeW(place, privateName.c_str());
        RegDeleteKeyW(place, privateName.c_str());
    }
    if (place != NULL) RegCloseKey(place);
    privateKey = place = NULL;
    ownKey = false;
    privateName.clear();
    return false;
}

// The key named by a parent, if it names one of ours and it is there.
bool ParentKey(std::wstring* name) {
    wchar_t value[64] = {};
    DWORD length = GetEnvironmentVariableW(kPrivateKeyVariable, value, 64);
    if (length == 0 || length >= 64) return false;
    DWORD processId;
    unsigned long long created;
    *name = value;
    return *name == kByHandName || ParseRunKey(*name, &processId, &created);
}

}  // namespace

bool UsePrivateCurrentUser(PrivateKeyUse use, void (*say)(const std::wstring&), std::wstring* why) {
    const std::wstring placePath = L"HKCU\\" + std::wstring(kPrivateKeysPlace);
    LSTATUS status = RegCreateKeyExW(privateKeysRoot, kPrivateKeysPlace, 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                                     &place, NULL);
    if (status != ERROR_SUCCESS) {
        place = NULL;
        return Failed(L"Cannot create or open " + placePath, status, why);
    }
    std::wstring inherited;
    const bool joins = use != kNewRun && ParentKey(&inherited);
    if (joins) {
        privateName = inherited;
        status = RegOpenKeyExW(place, privateName.c_str(), 0, KEY_ALL_ACCESS, &privateKey);
        if (status != ERROR_SUCCESS) {
            privateKey = NULL;
            return Failed(L"Cannot open " + placePath + L"\\" + privateName + L", the key " +
                              kPrivateKeyVariable + L" names", status, why);
        }
    } else {
        RemoveLeftovers(say);
        ownKey = use != kByHand;
        privateName = ownKey ? RunKeyName(GetCurrentProcessId(), CreationTime(GetCurrentProcess())) : kByHandName;
        status = RegCreateKeyExW(place, privateName.c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &privateKey, NULL);
        if (status != ERROR_SUCCESS) {
            privateKey = NULL;
            return Failed(L"Cannot create " + placePath + L"\\" + privateName, status, why);
        }
    }
    const DWORD bytes = static_cast<DWORD>((privateName.size() + 1) * sizeof(wchar_t));
    status = RegSetValueExW(privateKey, kMarker, 0, REG_SZ, reinterpret_cast<const BYTE*>(privateName.c_str()), bytes);
    if (status != ERROR_SUCCESS) return Failed(L"Cannot write in " + placePath + L"\\" + privateName, status, why);
    status = overridePredefinedKey(HKEY_CURRENT_USER, privateKey);
    if (status != ERROR_SUCCESS) return Failed(L"Cannot map HKEY_CURRENT_USER to " + placePath + L"\\" + privateName, status, why);
    // Only what this process reads through HKEY_CURRENT_USER proves the mapping took.
    wchar_t seen[64] = {};
    DWORD seenBytes = sizeof seen - sizeof(wchar_t);
    status = RegQueryValueExW(HKEY_CURRENT_USER, kMarker, NULL, NULL, reinterpret_cast<BYTE*>(seen), &seenBytes);
    if (status != ERROR_SUCCESS || privateName != seen) {
        overridePredefinedKey(HKEY_CURRENT_USER, NULL);
        return Failed(L"HKEY_CURRENT_USER is not mapped to " + placePath + L"\\" + privateName +
                          L" after RegOverridePredefKey", status == ERROR_SUCCESS ? ERROR_INVALID_DATA : status, why);
    }
    SetEnvironmentVariableW(kPrivateKeyVariable, privateName.c_str());  // for every program this one starts
    return true;
}

void EndPrivateCurrentUser() {
    if (privateKey == NULL) return;
    overridePredefinedKey(HKEY_CURRENT_USER, NULL);
    RegCloseKey(privateKey);
    if (ownKey) {
        RegDeleteTreeW(place, privateName.c_str());
        RegDeleteKeyW(place, privateName.c_str());
    }
    RegCloseKey(place);
    privateKey = place = NULL;
    ownKey = false;
    privateName.clear();
}

HANDLE TakeRunnerLock(DWORD* error) {
    *error = ERROR_SUCCESS;
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, NULL, SHGFP_TYPE_CURRENT, folder) != S_OK) {
        *error = ERROR_PATH_NOT_FOUND;
        return NULL;
    }
    const std::wstring path = std::wstring(folder) + L"\\Torneval";
    if (!CreateDirectoryW(path.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
        *error = GetLastError();
        return NULL;
    }
    // Let go of with the process's handles, however it ends.
    HANDLE lock = CreateFileW((path + L"\\runner.lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (lock != INVALID_HANDLE_VALUE) return lock;
    *error = GetLastError();
    return NULL;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return "";
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), NULL, 0, NULL, NULL);
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], length, NULL, NULL);
    return bytes;
}
