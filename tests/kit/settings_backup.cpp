#include "kit/settings_backup.h"

namespace {

const char kMagic[] = "TORNEVAL SETTINGS 1\n";

bool ReadKey(HKEY key, const std::string& path, SettingsTree* tree) {
    SettingsKey copy;
    copy.path = path;
    DWORD subkeys = 0, longestSubkey = 0, values = 0, longestName = 0, longestData = 0;
    if (RegQueryInfoKeyA(key, NULL, NULL, NULL, &subkeys, &longestSubkey, NULL, &values,
                         &longestName, &longestData, NULL, NULL) != ERROR_SUCCESS)
        return false;
    for (DWORD i = 0; i < values; ++i) {
        std::vector<char> name(longestName + 2);
        std::vector<BYTE> data(longestData + 1);
        DWORD nameLength = static_cast<DWORD>(name.size()), dataLength = static_cast<DWORD>(data.size());
        SettingsValue value;
        if (RegEnumValueA(key, i, name.data(), &nameLength, NULL, &value.type, data.data(),
                          &dataLength) != ERROR_SUCCESS)
            return false;
        value.name.assign(name.data(), nameLength);
        value.data.assign(data.begin(), data.begin() + dataLength);
        copy.values.push_back(value);
    }
    tree->keys.push_back(copy);
    for (DWORD i = 0; i < subkeys; ++i) {
        std::vector<char> name(longestSubkey + 2);
        DWORD nameLength = static_cast<DWORD>(name.size());
        if (RegEnumKeyExA(key, i, name.data(), &nameLength, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            return false;
        std::string child(name.data(), nameLength);
        HKEY sub;
        if (RegOpenKeyExA(key, child.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) return false;
        bool ok = ReadKey(sub, path.empty() ? child : path + "\\" + child, tree);
        RegCloseKey(sub);
        if (!ok) return false;
    }
    return true;
}

void PutWord(std::string* out, DWORD word) { out->append(reinterpret_cast<const char*>(&word), 4); }
void PutBytes(std::string* out, const void* bytes, size_t size) {
    PutWord(out, static_cast<DWORD>(size));
    out->append(static_cast<const char*>(bytes), size);
}

struct Reader {
    const std::string& in;
    size_t at;
    bool Word(DWORD* word) {
        if (at + 4 > in.size()) return false;
        memcpy(word, &in[at], 4);
        at += 4;
        return true;
    }
    bool Bytes(std::string* bytes) {
        DWORD size;
        if (!Word(&size) || at + size > in.size()) return false;
        bytes->assign(in, at, size);
        at += size;
        return true;
    }
};

}  // namespace

bool SaveSettings(HKEY root, const std::string& path, SettingsTree* tree) {
    *tree = SettingsTree();
    HKEY key;
    LSTATUS status = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status != ERROR_SUCCESS) return false;
    tree->present = true;
    bool ok = ReadKey(key, "", tree);
    RegCloseKey(key);
    return ok;
}

bool RestoreSettings(HKEY root, const std::string& path, const SettingsTree& tree) {
    LSTATUS status = RegDeleteTreeA(root, path.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return false;
    RegDeleteKeyA(root, path.c_str());
    if (tree.present) {
        for (const SettingsKey& copy : tree.keys) {
            std::string full = copy.path.empty() ? path : path + "\\" + copy.path;
            HKEY key;
            if (RegCreateKeyExA(root, full.c_str(), 0, NULL, 0, KEY_WRITE, NULL, &key, NULL) != ERROR_SUCCESS)
                return false;
            bool ok = true;
            for (const SettingsValue& value : copy.values)
                ok = ok && RegSetValueExA(key, value.name.c_str(), 0, value.type,
                                          value.data.empty() ? NULL : value.data.data(),
                                          static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
            RegCloseKey(key);
            if (!ok) return false;
        }
    }
    SettingsTree now;
    return SaveSettings(root, path, &now) && now == tree;
}

bool StoreSettings(const std::string& file, const SettingsTree& tree) {
    std::string out(kMagic);
    PutWord(&out, tree.present ? 1 : 0);
    PutWord(&out, static_cast<DWORD>(tree.keys.size()));
    for (const SettingsKey& key : tree.keys) {
        PutBytes(&out, key.path.data(), key.path.size());
        PutWord(&out, static_cast<DWORD>(key.values.size()));
        for (const SettingsValue& value : key.values) {
            PutBytes(&out, value.name.data(), value.name.size());
            PutWord(&out, value.type);
            PutBytes(&out, value.data.data(), value.data.size());
        }
    }
    const std::string temporary = file + ".new";
    HANDLE handle = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(handle, out.data(), static_cast<DWORD>(out.size()), &written, NULL) &&
              written == out.size() && FlushFileBuffers(handle);
    CloseHandle(handle);
    return ok && MoveFileExA(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool LoadSettings(const std::string& file, SettingsTree* tree) {
    *tree = SettingsTree();
    HANDLE handle = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE) return false;
    std::string in;
    char chunk[4096];
    DWORD read;
    while (ReadFile(handle, chunk, sizeof chunk, &read, NULL) && read > 0) in.append(chunk, read);
    CloseHandle(handle);
    if (in.compare(0, sizeof kMagic - 1, kMagic) != 0) return false;
    Reader reader{in, sizeof kMagic - 1};
    DWORD present, keys;
    if (!reader.Word(&present) || !reader.Word(&keys)) return false;
    tree->present = present != 0;
    for (DWORD k = 0; k < keys; ++k) {
        SettingsKey key;
        DWORD values;
        if (!reader.Bytes(&key.path) || !reader.Word(&values)) return false;
        for (DWORD v = 0; v < values; ++v) {
            SettingsValue value;
            std::string data;
            if (!reader.Bytes(&value.name) || !reader.Word(&value.type) || !reader.Bytes(&data)) return false;
            value.data.assign(data.begin(), data.end());
            key.values.push_back(value);
        }
        tree->keys.push_back(key);
    }
    return reader.at == in.size();
}
