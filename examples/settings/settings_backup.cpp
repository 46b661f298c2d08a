#include "examples/settings/settings_backup.h"

#include <shlobj.h>

#include <map>

const SettingsCalls kSystemSettingsCalls = {RegDeleteTreeW, RegSetValueExW, WriteFile,
                                            FlushFileBuffers, MoveFileExW};
SettingsCalls settingsCalls = kSystemSettingsCalls;

namespace {

const char kMagic1[] = "TORNEVAL SETTINGS 1\n";  // an older kit's: ANSI names and text
const char kMagic2[] = "TORNEVAL SETTINGS 2\n";  // UTF-16 names, raw bytes, a checksum
const int kReadAttempts = 4;                      // a key that changes while it is read

// One key's values, then its subkeys, each opened relative to it. ERROR_MORE_DATA means the
// key grew while it was read: it is read again.
LSTATUS ReadValues(HKEY key, SettingsKey* copy, DWORD* subkeys, DWORD* longestSubkey) {
    DWORD values = 0, longestName = 0, longestData = 0;
    LSTATUS status = RegQueryInfoKeyW(key, NULL, NULL, NULL, subkeys, longestSubkey, NULL, &values,
                                      &longestName, &longestData, NULL, NULL);
    if (status != ERROR_SUCCESS) return status;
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

bool ReadKey(HKEY key, const std::wstring& path, SettingsTree* tree) {
    SettingsKey copy;
    copy.path = path;
    DWORD subkeys = 0, longestSubkey = 0;
    LSTATUS status = ERROR_MORE_DATA;
    for (int attempt = 0; attempt < kReadAttempts && status == ERROR_MORE_DATA; ++attempt)
        status = ReadValues(key, &copy, &subkeys, &longestSubkey);
    if (status != ERROR_SUCCESS) return false;
    tree->keys.push_back(copy);
    std::vector<wchar_t> name(longestSubkey + 1);
    for (DWORD i = 0; i < subkeys; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        if (RegEnumKeyExW(key, i, name.data(), &nameLength, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            return false;
        const std::wstring child(name.data(), nameLength);
        HKEY sub;
        if (RegOpenKeyExW(key, child.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) return false;
        bool ok = ReadKey(sub, path.empty() ? child : path + L"\\" + child, tree);
        RegCloseKey(sub);
        if (!ok) return false;
    }
    return true;
}

// Creates each saved key relative to its parent, which comes before it, and sets its values.
// Whatever fails shows in the comparison afterwards.
void WriteKeys(HKEY root, const std::wstring& path, const SettingsTree& tree) {
    HKEY top;
    if (RegCreateKeyExW(root, path.c_str(), 0, NULL, 0, KEY_WRITE, NULL, &top, NULL) != ERROR_SUCCESS)
        return;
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
            if (RegCreateKeyExW(open.back().second, leaf.c_str(), 0, NULL, 0, KEY_WRITE, NULL, &key,
                                NULL) != ERROR_SUCCESS)
                continue;
            open.push_back({copy.path, key});
        }
        for (const SettingsValue& value : copy.values)
            settingsCalls.setValue(key, value.name.c_str(), 0, value.type,
                                   value.data.empty() ? NULL : value.data.data(),
                                   static_cast<DWORD>(value.data.size()));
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
// wide functions take them as those would have, through the ANSI code page.
bool Parse(const std::string& in, size_t start, int version, SettingsTree* tree) {
    Reader reader{in, start};
    DWORD present, keys;
    if (!reader.Word(&present) || !reader.Word(&keys)) return false;
    tree->present = present != 0;
    for (DWORD k = 0; k < keys; ++k) {
        SettingsKey key;
        std::string path;
        DWORD values;
        if (!reader.Bytes(&path) || !reader.Word(&values)) return false;
        key.path = Name(path, version);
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

bool SaveSettings(HKEY root, const std::wstring& path, SettingsTree* tree) {
    *tree = SettingsTree();
    HKEY key;
    LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status != ERROR_SUCCESS) return false;
    tree->present = true;
    bool ok = ReadKey(key, L"", tree);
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
    if (!SaveSettings(root, path, &now))
        found.push_back(L"the tree cannot be read back");
    else
        found = SettingsDifferences(tree, now);
    if (differences != NULL) *differences = found;
    return found.empty();
}

Restored PutBackCopy(HKEY root, const std::wstring& path, const std::wstring& file,
                     std::vector<std::wstring>* details) {
    details->clear();
    SettingsTree saved;
    std::wstring why;
    switch (LoadSettings(file, &saved, &why)) {
    case Loaded::kNoFile: return Restored::kNoCopy;
    case Loaded::kDamaged:
        details->push_back(why);
        return Restored::kDamaged;
    case Loaded::kCopy: break;
    }
    if (!RestoreSettings(root, path, saved, details)) return Restored::kDiffers;
    DeleteFileW(file.c_str());
    return Restored::kDone;
}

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

std::wstring KeyName(const std::wstring& path) { return path.empty() ? L"(the tree's root)" : path; }
}  // namespace

std::vector<std::wstring> SettingsDifferences(const SettingsTree& saved, const SettingsTree& now) {
    std::vector<std::wstring> lines;
    if (saved.present != now.present) {
        lines.push_back(saved.present ? L"the tree: saved, not there now"
                                      : L"the tree: there now, not saved");
        return lines;
    }
    const ValuesByKey was = Index(saved), is = Index(now);
    for (const auto& [path, values] : was) {
        auto there = is.find(path);
        if (there == is.end()) {
            lines.push_back(L"key " + KeyName(path) + L": saved, not there now");
            continue;
        }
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

bool StoreSettings(const std::wstring& file, const SettingsTree& tree) {
    std::string out(kMagic2);
    PutWord(&out, tree.present ? 1 : 0);
    PutWord(&out, static_cast<DWORD>(tree.keys.size()));
    for (const SettingsKey& key : tree.keys) {
        PutText(&out, key.path);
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

Loaded LoadSettings(const std::wstring& file, SettingsTree* tree, std::wstring* why) {
    *tree = SettingsTree();
    std::wstring reason;
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Loaded::kNoFile;
        if (why != NULL) *why = L"it cannot be opened (error " + std::to_wstring(error) + L")";
        return Loaded::kDamaged;
    }
    std::string in;
    char chunk[4096];
    DWORD read;
    while (ReadFile(handle, chunk, sizeof chunk, &read, NULL) && read > 0) in.append(chunk, read);
    CloseHandle(handle);
    bool ok = false;
    if (in.compare(0, sizeof kMagic2 - 1, kMagic2) == 0) {
        DWORD stored = 0;
        const size_t body = in.size() >= sizeof kMagic2 + 3 ? in.size() - 4 : 0;
        if (body > 0) memcpy(&stored, &in[body], 4);
        if (body == 0 || stored != Checksum(in, body))
            reason = L"it is cut short or its bytes were changed (the checksum does not match)";
        else
            ok = Parse(in.substr(0, body), sizeof kMagic2 - 1, 2, tree);
    } else if (in.compare(0, sizeof kMagic1 - 1, kMagic1) == 0) {
        ok = Parse(in, sizeof kMagic1 - 1, 1, tree);
    } else {
        reason = L"it is not a copy saved by this kit or demo";
    }
    if (ok) return Loaded::kCopy;
    *tree = SettingsTree();
    if (why != NULL) *why = reason.empty() ? L"it is cut short or malformed" : reason;
    return Loaded::kDamaged;
}

HANDLE TakeSettingsLock() {
    HANDLE lock = CreateMutexW(NULL, FALSE, L"Local\\TornevalSettingsCopy");
    if (lock == NULL) return NULL;
    // Abandoned: its holder ended without letting go, and the copy it left is to be put back.
    DWORD taken = WaitForSingleObject(lock, 0);
    if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED) return lock;
    CloseHandle(lock);
    return NULL;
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
