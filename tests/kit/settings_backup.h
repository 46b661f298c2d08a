// A registry tree copied whole, every key and every value with its type and bytes, kept in a
// file while the tests run, and put back exactly.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct SettingsValue {
    std::string name;  // "" for the key's default value
    DWORD type;
    std::vector<BYTE> data;
    bool operator==(const SettingsValue& other) const {
        return name == other.name && type == other.type && data == other.data;
    }
};

struct SettingsKey {
    std::string path;  // below the tree's root; "" for the root itself
    std::vector<SettingsValue> values;
    bool operator==(const SettingsKey& other) const {
        return path == other.path && values == other.values;
    }
};

struct SettingsTree {
    bool present = false;         // the tree's root key existed
    std::vector<SettingsKey> keys;  // parents before their subkeys
    bool operator==(const SettingsTree& other) const {
        return present == other.present && keys == other.keys;
    }
};

// Reads the tree under root\path; false if it could not be read (an absent tree reads fine).
bool SaveSettings(HKEY root, const std::string& path, SettingsTree* tree);
// Deletes whatever is under root\path now and writes `tree` back; then reads it again and
// says whether it is the same.
bool RestoreSettings(HKEY root, const std::string& path, const SettingsTree& tree);

// The file: written to a temporary name first and then moved over, so that a run ended at
// any moment leaves either the old file or the new one, whole.
bool StoreSettings(const std::string& file, const SettingsTree& tree);
bool LoadSettings(const std::string& file, SettingsTree* tree);
