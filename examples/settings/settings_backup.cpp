#include "examples/settings/settings_backup.h"

#include <shlobj.h>
#include <wchar.h>

#include <map>

const SettingsCalls kSystemSettingsCalls = {RegCreateKeyExW, RegDeleteTreeW, RegSetValueExW, WriteFile,
                                            FlushFileBuffers, MoveFileExW};
SettingsCalls settingsCalls = kSystemSettingsCalls;

namespace {

const char kMagic1[] = "TORNEVAL SETTINGS 1\n";  // an older kit's: ANSI names and text
const char kMagic2[] = "TORNEVAL SETTINGS 2\n";  // UTF-16 names, raw bytes, a checksum
const char kMagic3[] = "TORNEVAL SETTINGS 3\n";  // and each key's class, volatility, DACL
const int kReadAttempts = 4;                      // a key that changes while it is read
const wchar_t kVolatilityProbe[] = L"~torneval volatility probe";
const DWORD kVolatileFlag = 1;  // in a version-3 key's flags

// Whether a key is volatile: the registry tells no one directly under Wine, but refuses a
// stable subkey under a volatile key. The probe, made only where the key is stable, is
// removed at once.
bool IsVolatile(HKEY key) {
    HKEY writable, probe;
    if (RegOpenKeyExW(key, NULL, 0, KEY_CREATE_SUB_KEY, &writable) != ERROR_SUCCESS) return false;
    DWORD disposition = 0;
    LSTATUS status = RegCreateKeyExW(writable, kVolatilityProbe, 0, NULL, REG_OPTION_NON_VOLATILE,
                                     KEY_READ, NULL, &probe, &disposition);
    if (status == ERROR_SUCCESS) {
        RegCloseKey(probe);
        if (disposition == REG_CREATED_NEW_KEY) RegDeleteKeyW(writable, kVolatilityProbe);
    }
    RegCloseKey(writable);
    return status == ERROR_CHILD_MUST_BE_VOLATILE;
}

std::vector<BYTE> Security(HKEY key) {
    DWORD size = 0;
    std::vector<BYTE> security;
    if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, NULL, &size) != ERROR_INSUFFICIENT_BUFFER)
        return security;
    security.resize(size);
    if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, security.data(), &size) != ERROR_SUCCESS)
        security.clear();
    else
        security.resize(size);
    return security;
}

// One key's class, security and values, then its subkeys, each opened relative to it.
// ERROR_MORE_DATA means the key grew while it was read: it is read again.
LSTATUS ReadValues(HKEY key, SettingsKey* copy, DWORD* subkeys, DWORD* longestSubkey) {
    DWORD values = 0, longestName = 0, longestData = 0, classLength = 0;
    LSTATUS status = RegQueryInfoKeyW(key, NULL, &classLength, NULL, subkeys, longestSubkey, NULL,
                                      &values, &longestName, &longestData, NULL, NULL);
    if (status != ERROR_SUCCESS) return status;
    std::vector<wchar_t> keyClass(classLength + 1);
    classLength = static_cast<DWORD>(keyClass.size());
    status = RegQueryInfoKeyW(key, keyClass.data(), &classLength, NULL, NULL, NULL, NULL, NULL, NULL,
                              NULL, NULL, NULL);
    if (status != ERROR_SUCCESS) return status;
    copy->keyClass.assign(keyClass.data(), classLength);
    copy->security = Security(key);
    copy->values.clear();
    std::vector<wchar_t> name(longestName + 1);
    std::vector<BYTE> data(longestData + 1);
    for (DWORD i = 0; i < values; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataLength = static_cast<DWORD>(data.size());
        SettingsValue value;
        status = RegEnumValueW(key, i, name.data(), &nameLength, NULL, &value.type, data.data(),
                               &dataLength);
        if (status != ERROR_SUCCESS) return status;
        value.name.assign(name.data(), nameLength);
        value.data.assign(data.begin(), data.begin() + dataLength);
        copy->values.push_back(value);
    }
    return ERROR_SUCCESS;
}

std::wstring KeyName(const std::wstring& path) { return path.empty() ? L"(the tree's root)" : path; }

// Which key could not be read, for a user who may know what holds it.
bool Unreadable(const std::wstring& path, LSTATUS status, std::wstring* why) {
    *why = L"key " + KeyName(path) + L" cannot be read (error " + std::to_wstring(status) + L")";
    return false;
}

bool ReadKey(HKEY key, const std::wstring& path, SettingsTree* tree, std::wstring* why) {
    SettingsKey copy;
    copy.path = path;
    DWORD subkeys = 0, longestSubkey = 0;
    LSTATUS status = ERROR_MORE_DATA;
    for (int attempt = 0; attempt < kReadAttempts && status == ERROR_MORE_DATA; ++attempt)
        status = ReadValues(key, &copy, &subkeys, &longestSubkey);
    if (status != ERROR_SUCCESS) return Unreadable(path, status, why);
    copy.isVolatile = IsVolatile(key);
    tree->keys.push_back(copy);
    std::vector<wchar_t> name(longestSubkey + 1);
    for (DWORD i = 0; i < subkeys; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        status = RegEnumKeyExW(key, i, name.data(), &nameLength, NULL, NULL, NULL, NULL);
        if (status != ERROR_SUCCESS) return Unreadable(path, status, why);
        const std::wstring child(name.data(), nameLength);
        if (child == kVolatilityProbe) continue;  // another reader's, gone in a moment
        const std::wstring childPath = path.empty() ? child : path + L"\\" + child;
        HKEY sub;
        status = RegOpenKeyExW(key, child.c_str(), 0, KEY_READ, &sub);
        if (status != ERROR_SUCCESS) return Unreadable(childPath, status, why);
        bool ok = ReadKey(sub, childPath, tree, why);
        RegCloseKey(sub);
        if (!ok) return false;
    }
    return true;
}

const REGSAM kWriteAccess = KEY_WRITE | KEY_READ | WRITE_DAC;

LSTATUS CreateKey(HKEY parent, const std::wstring& name, const SettingsKey& copy, HKEY* key) {
    return settingsCalls.createKey(parent, name.c_str(), 0,
                           copy.keyClass.empty() ? NULL : const_cast<wchar_t*>(copy.keyClass.c_str()),
                           copy.isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE,
                           kWriteAccess, NULL, key, NULL);
}

// Text values are written from a buffer with a guard that is no NUL after the data: given a
// text without its terminator, RegSetValueExW looks at the character after it and, finding a
// NUL there, stores it too.
void SetValue(HKEY key, const SettingsValue& value, std::vector<BYTE>* buffer) {
    const BYTE kGuard[] = {0xff, 0xff, 0xff, 0xff};
    buffer->assign(value.data.begin(), value.data.end());
    buffer->insert(buffer->end(), kGuard, kGuard + sizeof kGuard);
    settingsCalls.setValue(key, value.name.c_str(), 0, value.type,
                           value.data.empty() ? NULL : buffer->data(),
                           static_cast<DWORD>(value.data.size()));
}

// The key's DACL, where the copy knows it and the new key's differs (a new key inherits its
// parent's).
void SetSecurity(HKEY key, const SettingsKey& copy) {
    if (copy.security.empty() || Security(key) == copy.security) return;
    RegSetKeySecurity(key, DACL_SECURITY_INFORMATION,
                      const_cast<BYTE*>(copy.security.data()));
}

// Creates each saved key relative to its parent, which comes before it, and sets its values.
// Whatever fails shows in the comparison afterwards.
void WriteKeys(HKEY root, const std::wstring& path, const SettingsTree& tree) {
    const SettingsKey plain;
    const SettingsKey& rootCopy =
        !tree.keys.empty() && tree.keys.front().path.empty() ? tree.keys.front() : plain;
    HKEY top;
    if (CreateKey(root, path, rootCopy, &top) != ERROR_SUCCESS) return;
    std::vector<BYTE> buffer;
    std::vector<std::pair<std::wstring, HKEY>> open = {{L"", top}};  // the chain to the last key
    for (const SettingsKey& copy : tree.keys) {
        HKEY key = top;
        if (!copy.path.empty()) {
            const size_t slash = copy.path.rfind(L'\\');
            const std::wstring parent = slash == std::wstring::npos ? L"" : copy.path.substr(0, slash);
            const std::wstring leaf = slash == std::wstring::npos ? copy.path : copy.path.substr(slash + 1);
            while (open.size() > 1 && open.back().first != parent) {
                RegCloseKey(open.back().second);
                open.pop_back();
            }
            if (open.back().first != parent) continue;  // its parent could not be made
            if (CreateKey(open.back().second, leaf, copy, &key) != ERROR_SUCCESS) continue;
            open.push_back({copy.path, key});
        }
        SetSecurity(key, copy);
        for (const SettingsValue& value : copy.values) SetValue(key, value, &buffer);
    }
    for (auto it = open.rbegin(); it != open.rend(); ++it) RegCloseKey(it->second);
}

std::wstring ValueName(const std::wstring& key, const std::wstring& name) {
    return (key.empty() ? L"" : key + L"\\") + (name.empty() ? L"(default)" : name);
}

std::wstring Shape(const SettingsValue& value) {
    return L"type " + std::to_wstring(value.type) + L", " + std::to_wstring(value.data.size()) +
           L" bytes";
}

// ---- The file's bytes. -------------------------------------------------------------------
void PutWord(std::string* out, DWORD word) { out->append(reinterpret_cast<const char*>(&word), 4); }
void PutBytes(std::string* out, const void* bytes, size_t size) {
    PutWord(out, static_cast<DWORD>(size));
    out->append(static_cast<const char*>(bytes), size);
}
void PutText(std::string* out, const std::wstring& text) {
    PutBytes(out, text.data(), text.size() * sizeof(wchar_t));
}

DWORD Checksum(const std::string& bytes, size_t length) {  // FNV-1a
    DWORD hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ static_cast<BYTE>(bytes[i])) * 16777619u;
    return hash;
}

struct Reader {
    const std::string& in;
    size_t at;
    bool Word(DWORD* word) {
        if (in.size() - at < 4) return false;
        memcpy(word, &in[at], 4);
        at += 4;
        return true;
    }
    bool Bytes(std::string* bytes) {
        DWORD size;
        if (!Word(&size) || in.size() - at < size) return false;
        bytes->assign(in, at, size);
        at += size;
        return true;
    }
};

std::wstring FromAnsi(const std::string& bytes) {
    if (bytes.empty()) return L"";
    int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), NULL, 0);
    std::wstring text(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], length);
    return text;
}

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// A key's path or a value's name as the file holds it: UTF-16, or ANSI in version 1.
std::wstring Name(const std::string& bytes, int version) {
    if (version == 1) return FromAnsi(bytes);
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

// Version 1 held names, and the data of text values, as the ANSI functions gave them; the
// wide functions take them as those would have, through the ANSI code page. Version 3 adds
// each key's class, flags and DACL after its path.
bool Parse(const std::string& in, size_t start, int version, SettingsTree* tree, FILETIME* taken,
           std::wstring* by) {
    Reader reader{in, start};
    if (version == 3) {
        std::string program;
        if (!reader.Word(&taken->dwLowDateTime) || !reader.Word(&taken->dwHighDateTime) ||
            !reader.Bytes(&program))
            return false;
        *by = Name(program, version);
    }
    DWORD present, keys;
    if (!reader.Word(&present) || !reader.Word(&keys)) return false;
    tree->present = present != 0;
    for (DWORD k = 0; k < keys; ++k) {
        SettingsKey key;
        std::string path;
        DWORD values;
        if (!reader.Bytes(&path)) return false;
        key.path = Name(path, version);
        if (version == 3) {
            std::string keyClass, security;
            DWORD flags;
            if (!reader.Bytes(&keyClass) || !reader.Word(&flags) || !reader.Bytes(&security)) return false;
            key.keyClass = Name(keyClass, version);
            key.isVolatile = (flags & kVolatileFlag) != 0;
            key.security.assign(security.begin(), security.end());
        }
        if (!reader.Word(&values)) return false;
        for (DWORD v = 0; v < values; ++v) {
            SettingsValue value;
            std::string name, data;
            if (!reader.Bytes(&name) || !reader.Word(&value.type) || !reader.Bytes(&data)) return false;
            value.name = Name(name, version);
            if (version == 1 && IsText(value.type)) {
                std::wstring text = FromAnsi(data);
                data.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
            }
            value.data.assign(data.begin(), data.end());
            key.values.push_back(value);
        }
        tree->keys.push_back(key);
    }
    return reader.at == in.size();
}

}  // namespace

bool SaveSettings(HKEY root, const std::wstring& path, SettingsTree* tree, std::wstring* why) {
    *tree = SettingsTree();
    std::wstring reason;
    if (why == NULL) why = &reason;
    HKEY key;
    LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status != ERROR_SUCCESS) return Unreadable(L"", status, why);
    tree->present = true;
    bool ok = ReadKey(key, L"", tree, why);
    RegCloseKey(key);
    return ok;
}

bool RestoreSettings(HKEY root, const std::wstring& path, const SettingsTree& tree,
                     std::vector<std::wstring>* differences) {
    // A delete that fails part-way (a key the user may not delete) is no reason to stop:
    // every saved key and value still goes back over what is left.
    settingsCalls.deleteTree(root, path.c_str());
    RegDeleteKeyW(root, path.c_str());
    if (tree.present) WriteKeys(root, path, tree);
    SettingsTree now;
    std::vector<std::wstring> found;
    std::wstring why;
    if (!SaveSettings(root, path, &now, &why))
        found.push_back(L"the tree cannot be read back: " + why);
    else
        found = SettingsDifferences(tree, now);
    if (differences != NULL) *differences = found;
    return found.empty();
}

namespace {
bool Exists(const std::wstring& file) { return GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES; }
}  // namespace

namespace {
typedef std::map<std::wstring, std::map<std::wstring, const SettingsValue*>> ValuesByKey;

ValuesByKey Index(const SettingsTree& tree) {
    ValuesByKey index;
    for (const SettingsKey& key : tree.keys) {
        std::map<std::wstring, const SettingsValue*>& values = index[key.path];  // kept if empty
        for (const SettingsValue& value : key.values) values[value.name] = &value;
    }
    return index;
}

}  // namespace

std::vector<std::wstring> SettingsDifferences(const SettingsTree& saved, const SettingsTree& now) {
    std::vector<std::wstring> lines;
    if (saved.present != now.present) {
        lines.push_back(saved.present ? L"the tree: saved, not there now"
                                      : L"the tree: there now, not saved");
        return lines;
    }
    const ValuesByKey was = Index(saved), is = Index(now);
    std::map<std::wstring, const SettingsKey*> keyOf, keyNow;
    for (const SettingsKey& key : saved.keys) keyOf[key.path] = &key;
    for (const SettingsKey& key : now.keys) keyNow[key.path] = &key;
    for (const auto& [path, values] : was) {
        auto there = is.find(path);
        if (there == is.end()) {
            lines.push_back(L"key " + KeyName(path) + L": saved, not there now");
            continue;
        }
        const SettingsKey& had = *keyOf.at(path);
        const SettingsKey& has = *keyNow.at(path);
        if (had.keyClass != has.keyClass)
            lines.push_back(L"key " + KeyName(path) + L": class \"" + had.keyClass + L"\" saved, \"" +
                            has.keyClass + L"\" now");
        if (had.isVolatile != has.isVolatile)
            lines.push_back(L"key " + KeyName(path) + (had.isVolatile ? L": volatile saved, stable now"
                                                                      : L": stable saved, volatile now"));
        if (!had.security.empty() && had.security != has.security)
            lines.push_back(L"key " + KeyName(path) + L": its permissions (DACL) differ from the saved ones");
        for (const auto& [name, value] : values) {
            auto other = there->second.find(name);
            if (other == there->second.end())
                lines.push_back(L"value " + ValueName(path, name) + L": saved, not there now");
            else if (!(*value == *other->second))
                lines.push_back(L"value " + ValueName(path, name) + L": " +
                                (Shape(*value) == Shape(*other->second)
                                     ? L"other bytes (" + Shape(*value) + L")"
                                     : Shape(*value) + L" saved, " + Shape(*other->second) + L" now"));
        }
        for (const auto& [name, value] : there->second)
            if (values.find(name) == values.end())
                lines.push_back(L"value " + ValueName(path, name) + L": there now, not saved");
    }
    for (const auto& [path, values] : is)
        if (was.find(path) == was.end()) lines.push_back(L"key " + KeyName(path) + L": there now, not saved");
    return lines;
}

bool StoreSettings(const std::wstring& file, const SettingsTree& tree, const FILETIME* taken,
                   const std::wstring& by) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    if (taken == NULL) taken = &now;
    std::string out(kMagic3);
    PutWord(&out, taken->dwLowDateTime);
    PutWord(&out, taken->dwHighDateTime);
    PutText(&out, by);
    PutWord(&out, tree.present ? 1 : 0);
    PutWord(&out, static_cast<DWORD>(tree.keys.size()));
    for (const SettingsKey& key : tree.keys) {
        PutText(&out, key.path);
        PutText(&out, key.keyClass);
        PutWord(&out, key.isVolatile ? kVolatileFlag : 0);
        PutBytes(&out, key.security.data(), key.security.size());
        PutWord(&out, static_cast<DWORD>(key.values.size()));
        for (const SettingsValue& value : key.values) {
            PutText(&out, value.name);
            PutWord(&out, value.type);
            PutBytes(&out, value.data.data(), value.data.size());
        }
    }
    PutWord(&out, Checksum(out, out.size()));
    const std::wstring temporary = file + L".new";
    HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // Flushed before the move: a power loss must not leave a named copy without its data.
    bool ok = settingsCalls.writeFile(handle, out.data(), static_cast<DWORD>(out.size()), &written,
                                      NULL) &&
              written == out.size() && settingsCalls.flushFile(handle);
    CloseHandle(handle);
    ok = ok && settingsCalls.moveFile(temporary.c_str(), file.c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) DeleteFileW(temporary.c_str());  // a part-written copy is in nobody's way
    return ok;
}

namespace {
// Why a file that is there cannot be read now, for a user who can do something about it.
std::wstring CannotRead(const char* step, DWORD error) {
    std::wstring why = std::wstring(L"it cannot be ") + (step[0] == 'o' ? L"opened" : L"read") +
                       L" now (error " + std::to_wstring(error) + L")";
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        why += L": another program holds it open (a virus scanner, a backup or sync tool, an "
               L"editor); close that program or wait until it lets go";
    else if (error == ERROR_ACCESS_DENIED)
        why += L": this user may not read it; give it back its permissions";
    return why;
}
}  // namespace

Loaded LoadSettings(const std::wstring& file, SettingsTree* tree, std::wstring* why, FILETIME* taken,
                    std::wstring* by) {
    *tree = SettingsTree();
    FILETIME written = {}, said = {};
    std::wstring program;
    std::wstring reason;
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Loaded::kNoFile;
        if (why != NULL) *why = CannotRead("open", error);
        return Loaded::kUnreadable;
    }
    std::string in;
    char chunk[4096];
    DWORD read;
    BOOL reading;
    while ((reading = ReadFile(handle, chunk, sizeof chunk, &read, NULL)) && read > 0) in.append(chunk, read);
    DWORD error = GetLastError();
    GetFileTime(handle, NULL, NULL, &written);
    CloseHandle(handle);
    if (!reading) {
        if (why != NULL) *why = CannotRead("read", error);
        return Loaded::kUnreadable;
    }
    bool ok = false;
    int version = in.compare(0, sizeof kMagic3 - 1, kMagic3) == 0   ? 3
                  : in.compare(0, sizeof kMagic2 - 1, kMagic2) == 0 ? 2
                                                                    : 0;
    if (version != 0) {
        DWORD stored = 0;
        const size_t body = in.size() >= sizeof kMagic2 + 3 ? in.size() - 4 : 0;
        if (body > 0) memcpy(&stored, &in[body], 4);
        if (body == 0 || stored != Checksum(in, body))
            reason = L"it is cut short or its bytes were changed (the checksum does not match)";
        else
            ok = Parse(in.substr(0, body), sizeof kMagic2 - 1, version, tree, &said, &program);
    } else if (in.compare(0, sizeof kMagic1 - 1, kMagic1) == 0) {
        ok = Parse(in, sizeof kMagic1 - 1, 1, tree, &said, &program);
    } else {
        reason = L"it is not a copy saved by this kit or demo";
    }
    if (taken != NULL) *taken = version == 3 && ok ? said : written;
    if (by != NULL) *by = program;
    if (ok) return Loaded::kCopy;
    *tree = SettingsTree();
    if (why != NULL) *why = reason.empty() ? L"it is cut short or malformed" : reason;
    return Loaded::kDamaged;
}

HANDLE TakeSettingsLock(DWORD* error, const wchar_t* name) {
    if (error != NULL) *error = ERROR_SUCCESS;
    // The user's own folder, whichever session the program runs in; a program that ends by
    // force lets go of it with its handles.
    const std::wstring path = SettingsCopyPath(name);
    HANDLE lock = path.empty() ? INVALID_HANDLE_VALUE
                               : CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL,
                                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (lock == INVALID_HANDLE_VALUE) {
        if (error != NULL) *error = path.empty() ? ERROR_PATH_NOT_FOUND : GetLastError();
        return NULL;
    }
    // An earlier version's kit or demo knows only its lock of the session: while one runs, its
    // copy is no leftover, and while this one runs, that one must not copy the tests' state.
    // Held until this program ends.
    if (wcscmp(name, L"settings.lock") == 0) {
        HANDLE earlier = CreateMutexW(NULL, FALSE, L"Local\\TornevalSettingsCopy");
        const DWORD taken = earlier == NULL ? WAIT_FAILED : WaitForSingleObject(earlier, 0);
        if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) {
            if (earlier != NULL) CloseHandle(earlier);
            CloseHandle(lock);
            if (error != NULL) *error = ERROR_SHARING_VIOLATION;
            return NULL;
        }
    }
    return lock;
}

std::wstring SettingsCopyPath(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, NULL, SHGFP_TYPE_CURRENT,
                         folder) != S_OK)
        return L"";
    std::wstring path = std::wstring(folder) + L"\\Torneval";
    if (!CreateDirectoryW(path.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS) return L"";
    return path + L"\\" + name;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return "";
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), NULL, 0,
                                     NULL, NULL);
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], length,
                        NULL, NULL);
    return bytes;
}

namespace {
uint64_t Ticks(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
}  // namespace

namespace {
// Whether two names are one folder: in other letters, by a short name, through a link.
bool SameFolder(const std::wstring& one, const std::wstring& other) {
    BY_HANDLE_FILE_INFORMATION info[2] = {};
    const std::wstring* names[2] = {&one, &other};
    for (int i = 0; i < 2; ++i) {
        HANDLE folder = CreateFileW(names[i]->c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
        if (folder == INVALID_HANDLE_VALUE) return false;
        BOOL ok = GetFileInformationByHandle(folder, &info[i]);
        CloseHandle(folder);
        if (!ok) return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}
}  // namespace

std::vector<std::wstring> SettingsCopyPlaces(const std::wstring& folder) {
    const std::wstring shared = SettingsCopyPath(L"saved-settings.dat");
    if (shared.empty()) return {};
    std::vector<std::wstring> places = {shared, SettingsCopyPath(L"kit-saved-settings.dat"),
                                        SettingsCopyPath(L"demo-saved-settings.dat")};
    // A kit unpacked where the shared copy is kept: its own place is the shared copy, which,
    // found twice, would be removed as the later of the two.
    if (!SameFolder(folder, shared.substr(0, shared.find_last_of(L'\\') + 1)))
        places.push_back(folder + L"saved-settings.dat");
    return places;
}

SettingsCopies::SettingsCopies(const std::wstring& tree, const std::vector<std::wstring>& places,
                               void (*say)(const std::wstring& line), const std::wstring& program)
    : tree_(tree), places_(places), why_(places.size()), by_(places.size()), trees_(places.size()),
      written_(places.size()), say_(say), program_(program) {}

std::vector<std::wstring> SettingsCopies::There() const {
    std::vector<std::wstring> there;
    for (const std::wstring& place : places_)
        if (Exists(place)) there.push_back(place);
    return there;
}

FoundCopy SettingsCopies::Inspect(size_t i) {
    FoundCopy found = {CopyState::kAbsent, 0};
    switch (LoadSettings(places_[i], &trees_[i], &why_[i], &written_[i], &by_[i])) {
    case Loaded::kNoFile: return found;
    case Loaded::kUnreadable: {
        found.state = CopyState::kUnreadable;
        WIN32_FILE_ATTRIBUTE_DATA data;  // the directory's record, for the message
        if (GetFileAttributesExW(places_[i].c_str(), GetFileExInfoStandard, &data))
            written_[i] = data.ftLastWriteTime;
        break;
    }
    case Loaded::kDamaged: found.state = CopyState::kDamaged; break;
    case Loaded::kCopy: found.state = CopyState::kSound; break;
    }
    found.written = Ticks(written_[i]);
    return found;
}

namespace {
// What took a copy that does not say, by where it is.
std::wstring TakenBy(size_t place) {
    static const wchar_t* const kNames[] = {L"check.exe or host.exe --demo", L"an earlier kit's check.exe",
                                            L"an earlier host.exe --demo", L"an older kit's check.exe"};
    return kNames[place < 4 ? place : 3];
}
}  // namespace

// "(taken 2026-12-19 01:23:45 by an older kit's check.exe)", for the user to tell copies apart.
std::wstring SettingsCopies::Taken(size_t i) const {
    FILETIME local;
    SYSTEMTIME time = {};
    FileTimeToLocalFileTime(&written_[i], &local);
    FileTimeToSystemTime(&local, &time);
    wchar_t when[32];
    swprintf(when, 32, L"%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth, time.wDay, time.wHour,
             time.wMinute, time.wSecond);
    return std::wstring(L"(taken ") + when + L" by " + (by_[i].empty() ? TakenBy(i) : by_[i]) + L")";
}

void SettingsCopies::Refuse(size_t i) {
    say_(L"A copy of HKCU\\" + tree_ + L" that an earlier run left in " + places_[i] + L" " + Taken(i) +
         L": " + why_[i] + L". It is not damaged: it is kept where it is, and nothing was changed. "
         L"Start again once it can be read: it is put back first.");
}

bool SettingsCopies::MoveAside(size_t i) {
    const std::wstring aside = places_[i] + L".damaged";
    DWORD error = ERROR_SUCCESS;
    if (!settingsCalls.moveFile(places_[i].c_str(), aside.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (Exists(places_[i]) || !Exists(aside)) {
        say_(L"A copy of HKCU\\" + tree_ + L" in " + places_[i] + L" " + Taken(i) + L" is damaged: " +
             why_[i] + L". It could not be moved aside to " + aside + L" (error " +
             std::to_wstring(error) + L") and stays where it is; nothing was changed. Move it "
             L"away by hand, then start again.");
        return false;
    }
    say_(L"A copy of HKCU\\" + tree_ + L" in " + places_[i] + L" " + Taken(i) + L" is damaged: " +
         why_[i] + L". It was moved to " + aside + L" (keep it to look at or to send to us); it "
         L"is not put back.");
    return true;
}

bool SettingsCopies::PutBack(size_t i) {
    std::vector<std::wstring> differences;
    if (RestoreSettings(HKEY_CURRENT_USER, tree_, trees_[i], &differences)) return true;
    say_(L"COULD NOT PUT BACK HKCU\\" + tree_ + L" exactly. What differs from the saved copy:");
    for (const std::wstring& line : differences) say_(L"  " + line);
    say_(L"The saved copy stays in " + places_[i] + L". Close every program that may hold these "
         L"settings (the ZUM enhancer, a registry editor) and start check.exe or host.exe --demo "
         L"again: it puts the copy back before anything else.");
    return false;
}

bool SettingsCopies::PutBackLeftover(size_t i) {
    if (!PutBack(i)) return false;
    say_(L"A run ended before it could put back HKCU\\" + tree_ + L"; restored it from " + places_[i] +
         L" " + Taken(i) + L".");
    return true;
}

bool SettingsCopies::Remove(size_t i) {
    if (DeleteFileW(places_[i].c_str()) || !Exists(places_[i])) return true;
    say_(L"HKCU\\" + tree_ + L" is back as it was, but its copy " + places_[i] + L" cannot be "
         L"removed (error " + std::to_wstring(GetLastError()) + L"). Remove it by hand before "
         L"you change these settings: the next start would put it back.");
    return false;
}

bool SettingsCopies::Discard(size_t i) {
    const DWORD error = DeleteFileW(places_[i].c_str()) ? ERROR_SUCCESS : GetLastError();
    if (error != ERROR_SUCCESS && Exists(places_[i])) {
        // Nothing has gone back yet: the tree is as the ended run left it.
        say_(L"The copy in " + places_[i] + L" " + Taken(i) + L" was taken after an older one, so it "
             L"holds what an ended run's tests had left, but it cannot be removed (error " +
             std::to_wstring(error) + L"; another program may hold it open). Nothing was put back "
             L"yet: close that program, or remove that file by hand, then start again: the older "
             L"copy is put back first.");
        return false;
    }
    say_(L"Removed the copy in " + places_[i] + L" " + Taken(i) + L": it was taken after the "
         L"one put back, so it held what an ended run's tests had left, not your settings.");
    return true;
}

void SettingsCopies::Lost() {
    say_(L"The oldest copy of HKCU\\" + tree_ + L", the only one that held it as it was, is "
         L"damaged: it cannot be put back. The tree stays as it is now; the next start copies it "
         L"as it is then.");
}

bool SettingsCopies::TakeCopy() {
    SettingsTree saved;
    std::wstring why;
    if (!SaveSettings(HKEY_CURRENT_USER, tree_, &saved, &why)) {
        say_(L"HKCU\\" + tree_ + L" cannot be copied: " + why + L".");
        return false;
    }
    if (!StoreSettings(places_[0], saved, NULL, program_)) return false;
    trees_[0] = saved;
    return true;
}

bool SettingsCopies::Adopt(size_t i) {
    if (!StoreSettings(places_[0], trees_[i], &written_[i], by_[i].empty() ? TakenBy(i) : by_[i])) {
        say_(L"Cannot write the copy of HKCU\\" + tree_ + L" to " + places_[0] + L"; it stays in " +
             places_[i] + L", and nothing else was changed.");
        return false;
    }
    trees_[0] = trees_[i];
    written_[0] = written_[i];
    by_[0] = by_[i].empty() ? TakenBy(i) : by_[i];
    return true;
}

// Records of two 64-bit times; a record cut short by an ended run is left out.
std::vector<Interval> SettingsCopies::History() const {
    std::vector<Interval> history;
    if (lock_ == NULL || SetFilePointer(lock_, 0, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return history;
    Interval record;
    DWORD read;
    while (ReadFile(lock_, &record, sizeof record, &read, NULL) && read == sizeof record) history.push_back(record);
    return history;
}

bool SettingsCopies::Record(size_t i) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const Interval record = {Ticks(written_[i]), Ticks(now)};
    DWORD size = lock_ == NULL ? 0 : GetFileSize(lock_, NULL), written = 0;
    bool ok = size != INVALID_FILE_SIZE &&
              SetFilePointer(lock_, static_cast<LONG>(size - size % sizeof record), NULL, FILE_BEGIN) !=
                  INVALID_SET_FILE_POINTER &&
              WriteFile(lock_, &record, sizeof record, &written, NULL) && written == sizeof record &&
              FlushFileBuffers(lock_);
    if (!ok)
        say_(L"HKCU\\" + tree_ + L" is back as it was, but that cannot be recorded in the lock "
             L"file (error " + std::to_wstring(GetLastError()) + L"); the copy " + places_[i] +
             L" stays, and the next start puts it back again.");
    return ok;
}
