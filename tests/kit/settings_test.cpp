// The copy of the user's settings, and the runner's parts that decide what becomes of it,
// against the real (Wine) registry and file system. Each test works on a scratch tree of its
// own, never on the enhancer's, and removes it. What Windows will not do on demand (a delete
// that fails part-way, a write cut short, a job that will not take a program) comes from
// stand-ins put in the code's seams.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "examples/settings/settings_backup.h"

#include <sddl.h>  // after windows.h
#include "kit/runner.h"

// For failure messages.
void PrintTo(Loaded loaded, std::ostream* out) {
    *out << (loaded == Loaded::kCopy     ? "a copy"
             : loaded == Loaded::kNoFile ? "no file"
             : loaded == Loaded::kUnreadable ? "a copy that cannot be read now"
                                         : "a damaged copy");
}

namespace {

const wchar_t kScratch[] = L"SOFTWARE\\TornevalSettingsTest";

std::wstring Temporary(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name;
}

bool Exists(const std::wstring& file) { return GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<BYTE> Text(const std::wstring& text, bool terminated = true) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(bytes, bytes + (text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
}

struct Value {
    const wchar_t* key;  // below the scratch tree
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> data;
};

// What no one ANSI code page holds, and the shapes of data an ANSI copy loses.
std::vector<Value> HardValues() {
    std::vector<BYTE> large(100000);
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<BYTE>(i * 7);
    const std::wstring multi = std::wstring(L"音楽\0ホール\0", 7) + L'\0';
    return {
        {L"", L"", REG_SZ, Text(L"1")},
        {L"", L"Preset", REG_SZ, Text(L"Зал 音楽 \U0001F3B5 café")},
        {L"", L"Ж", REG_DWORD, {1, 0, 0, 0}},
        {L"", L"Щ", REG_DWORD, {2, 0, 0, 0}},  // both are "?" in an ANSI copy
        {L"", L"Odd", REG_SZ, {0x41, 0x00, 0x42}},  // odd byte length
        {L"", L"Unterminated", REG_SZ, Text(L"ab", false)},
        {L"", L"Nothing", REG_NONE, {}},
        {L"", L"Empty", REG_BINARY, {}},
        {L"", L"Large", REG_BINARY, large},
        {L"Пресеты", L"Список", REG_MULTI_SZ, Text(multi, false)},
        {L"Пресеты\\Зал", L"", REG_EXPAND_SZ, Text(L"%USERPROFILE%\\Зал")},
        {L"Plain", L"Bytes", REG_BINARY, {0x00, 0xff, 0x10, 0xe1, 0xc2}},
    };
}

class SettingsCopy : public ::testing::Test {
protected:
    void SetUp() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
        RegDeleteKeyW(HKEY_CURRENT_USER, kScratch);
        settingsCalls = kSystemSettingsCalls;
        assignToJob = AssignProcessToJobObject;
        queryJob = QueryInformationJobObject;
        history = CreateFileW(Temporary(L"torneval-settings-test.lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                              0, NULL, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, history);
    }
    void TearDown() override {
        CloseHandle(history);
        settingsCalls = kSystemSettingsCalls;
        assignToJob = AssignProcessToJobObject;
        queryJob = QueryInformationJobObject;
        RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
        RegDeleteKeyW(HKEY_CURRENT_USER, kScratch);
        for (const std::wstring& file : files) {
            DeleteFileW(file.c_str());
            DeleteFileW((file + L".new").c_str());
        }
    }
    std::wstring File(const wchar_t* name) {
        files.push_back(Temporary(name));
        DeleteFileW(files.back().c_str());
        return files.back();
    }
    static void Write(const Value& v) {
        HKEY key;
        std::wstring path = std::wstring(kScratch) + (v.key[0] ? L"\\" : L"") + v.key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, NULL, 0,
                                                 KEY_WRITE, NULL, &key, NULL));
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, v.name, 0, v.type, v.data.empty() ? NULL : v.data.data(),
                                                static_cast<DWORD>(v.data.size())));
        RegCloseKey(key);
    }
    // Read by the registry's own wide call, not by the code under test.
    static bool Holds(const Value& v) {
        std::wstring path = std::wstring(kScratch) + (v.key[0] ? L"\\" : L"") + v.key;
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
            return false;
        DWORD type = 0, size = 0;
        LSTATUS status = RegQueryValueExW(key, v.name, NULL, &type, NULL, &size);
        std::vector<BYTE> data(size);
        if (status == ERROR_SUCCESS && size > 0)
            status = RegQueryValueExW(key, v.name, NULL, &type, data.data(), &size);
        RegCloseKey(key);
        return status == ERROR_SUCCESS && type == v.type && data == v.data;
    }
    static void Wipe() {
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, kScratch));
        RegDeleteKeyW(HKEY_CURRENT_USER, kScratch);
    }
    std::vector<std::wstring> files;
    HANDLE history = INVALID_HANDLE_VALUE;
};

TEST_F(SettingsCopy, EveryNameAndByteComesBackThroughTheFile) {
    for (const Value& v : HardValues()) Write(v);
    SettingsTree saved, loaded;
    ASSERT_TRUE(SaveSettings(HKEY_CURRENT_USER, kScratch, &saved));
    ASSERT_EQ(4u, saved.keys.size());  // the root, Plain, Пресеты and Пресеты\Зал
    const std::wstring file = File(L"torneval-settings-test.dat");
    ASSERT_TRUE(StoreSettings(file, saved));
    EXPECT_FALSE(Exists(file + L".new"));
    Wipe();
    ASSERT_EQ(Loaded::kCopy, LoadSettings(file, &loaded));
    EXPECT_EQ(saved, loaded);
    std::vector<std::wstring> differences;
    EXPECT_TRUE(RestoreSettings(HKEY_CURRENT_USER, kScratch, loaded, &differences));
    EXPECT_TRUE(differences.empty());
    for (const Value& v : HardValues()) EXPECT_TRUE(Holds(v)) << Utf8(v.key) << "\\" << Utf8(v.name);
}

TEST_F(SettingsCopy, TheComparisonSeesWhatAnAnsiCopyLoses) {
    for (const Value& v : HardValues()) Write(v);
    SettingsTree saved, now;
    ASSERT_TRUE(SaveSettings(HKEY_CURRENT_USER, kScratch, &saved));
    // What an ANSI round trip leaves: the preset's text as "???", the odd byte gone, one of
    // two names that both became "?".
    Write({L"", L"Preset", REG_SZ, Text(L"??? ?? ?? caf?")});
    Write({L"", L"Odd", REG_SZ, {0x41, 0x00}});
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kScratch, 0, KEY_SET_VALUE, &key));
    RegDeleteValueW(key, L"Щ");
    RegCloseKey(key);
    ASSERT_TRUE(SaveSettings(HKEY_CURRENT_USER, kScratch, &now));
    const std::vector<std::wstring> differences = SettingsDifferences(saved, now);
    ASSERT_EQ(3u, differences.size());
    EXPECT_EQ(L"value Odd: type 1, 3 bytes saved, type 1, 2 bytes now", differences[0]);
    EXPECT_EQ(L"value Preset: other bytes (type 1, 30 bytes)", differences[1]);
    EXPECT_EQ(L"value Щ: saved, not there now", differences[2]);
}

// The delete that starts a restore fails (a subkey the user may not delete): every saved key
// and value still goes back, and whatever could not be removed is named.
LSTATUS WINAPI DeleteNothing(HKEY, LPCWSTR) { return ERROR_ACCESS_DENIED; }

TEST_F(SettingsCopy, ARestoreFinishesWhenTheDeleteFailsPartWay) {
    for (const Value& v : HardValues()) Write(v);
    SettingsTree saved;
    ASSERT_TRUE(SaveSettings(HKEY_CURRENT_USER, kScratch, &saved));
    // The tests change a value, remove a key, and leave one that cannot be deleted.
    Write({L"", L"Preset", REG_SZ, Text(L"changed")});
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(kScratch) + L"\\Пресеты").c_str()));
    RegDeleteKeyW(HKEY_CURRENT_USER, (std::wstring(kScratch) + L"\\Пресеты").c_str());
    Write({L"Stuck", L"Left", REG_DWORD, {7, 0, 0, 0}});
    settingsCalls.deleteTree = DeleteNothing;

    std::vector<std::wstring> differences;
    EXPECT_FALSE(RestoreSettings(HKEY_CURRENT_USER, kScratch, saved, &differences));
    EXPECT_EQ(std::vector<std::wstring>{L"key Stuck: there now, not saved"}, differences);
    for (const Value& v : HardValues()) EXPECT_TRUE(Holds(v)) << Utf8(v.key) << "\\" << Utf8(v.name);

    // Without the key that could not be deleted, the same restore makes the tree equal.
    settingsCalls.deleteTree = kSystemSettingsCalls.deleteTree;
    RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(kScratch) + L"\\Stuck").c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, (std::wstring(kScratch) + L"\\Stuck").c_str());
    Write({L"", L"Preset", REG_SZ, Text(L"changed again")});
    settingsCalls.deleteTree = DeleteNothing;
    EXPECT_TRUE(RestoreSettings(HKEY_CURRENT_USER, kScratch, saved, &differences));
}

// Windows makes at most 32 levels of keys in one call, and takes a path of at most 32767
// characters; a user's tree may be 512 levels deep. Wine makes any path whole, so the
// stand-in refuses what Windows refuses.
LSTATUS WINAPI CreateAsWindowsDoes(HKEY key, LPCWSTR subkey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                   REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                                   LPDWORD disposition) {
    const std::wstring path(subkey);
    if (path.size() > 32767 || std::count(path.begin(), path.end(), L'\\') >= 32)
        return ERROR_INVALID_PARAMETER;
    return RegCreateKeyExW(key, subkey, reserved, keyClass, options, access, security, result, disposition);
}

// Deeper than the registry's limits for a path given whole: keys are made one below another.
TEST_F(SettingsCopy, ATreeDeeperThanAPathCanNameComesBackWhole) {
    settingsCalls.createKey = CreateAsWindowsDoes;
    HKEY at, child;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kScratch, 0, NULL, 0, KEY_WRITE, NULL, &at, NULL));
    for (DWORD level = 0; level < 140; ++level) {
        // 140 levels of 250 characters (at most 255): 35000 in all
        const std::wstring name = L"level-" + std::to_wstring(level) + std::wstring(250 - 6 - 3, L'-');
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(at, name.c_str(), 0, NULL, 0, KEY_WRITE, NULL, &child, NULL));
        RegSetValueExW(child, L"depth", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), 4);
        RegCloseKey(at);
        at = child;
    }
    RegCloseKey(at);
    SettingsTree saved, now;
    ASSERT_TRUE(SaveSettings(HKEY_CURRENT_USER, kScratch, &saved));
    ASSERT_EQ(141u, saved.keys.size());
    std::vector<std::wstring> differences;
    EXPECT_TRUE(RestoreSettings(HKEY_CURRENT_USER, kScratch, saved, &differences));
    EXPECT_TRUE(differences.empty()) << Utf8(differences.empty() ? L"" : differences[0]);
    ASSERT_TRUE(SaveSettings(HKEY_CURRENT_USER, kScratch, &now));
    EXPECT_EQ(141u, now.keys.size());
}

// A copy left by an older kit: names and text in the ANSI code page, no checksum.
TEST_F(SettingsCopy, AnOlderKitsCopyIsPutBack) {
    auto word = [](std::string* out, DWORD w) { out->append(reinterpret_cast<const char*>(&w), 4); };
    auto bytes = [&](std::string* out, const std::string& b) {
        word(out, static_cast<DWORD>(b.size()));
        out->append(b);
    };
    std::string v1 = "TORNEVAL SETTINGS 1\n";
    word(&v1, 1);  // present
    word(&v1, 3);  // three keys, each before its subkeys
    bytes(&v1, "");
    word(&v1, 2);
    bytes(&v1, "");
    word(&v1, REG_SZ);
    bytes(&v1, std::string("1\0", 2));
    bytes(&v1, "Curve");
    word(&v1, REG_BINARY);
    bytes(&v1, std::string("\x00\xff\x10", 3));
    bytes(&v1, "Presets");
    word(&v1, 0);
    bytes(&v1, "Presets\\H\xe4ll");  // bytes above 0x7F, as the ANSI calls gave them
    word(&v1, 1);
    bytes(&v1, "R\xe4um");
    word(&v1, REG_SZ);
    bytes(&v1, std::string("gro\xdf und hell\0", 14));
    const std::wstring file = File(L"torneval-settings-v1.dat");
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD written;
    WriteFile(handle, v1.data(), static_cast<DWORD>(v1.size()), &written, NULL);
    CloseHandle(handle);

    SettingsTree loaded;
    ASSERT_EQ(Loaded::kCopy, LoadSettings(file, &loaded));
    ASSERT_TRUE(RestoreSettings(HKEY_CURRENT_USER, kScratch, loaded));
    EXPECT_TRUE(Holds({L"", L"", REG_SZ, Text(L"1")}));
    EXPECT_TRUE(Holds({L"", L"Curve", REG_BINARY, {0x00, 0xff, 0x10}}));
    // The kit's prefix, as most Western machines, has code page 1252: ä is 0xE4, ß 0xDF.
    ASSERT_EQ(1252u, GetACP());
    EXPECT_TRUE(Holds({L"Presets\\Häll", L"Räum", REG_SZ, Text(L"groß und hell")}));
}

TEST_F(SettingsCopy, ADamagedCopyIsToldApartFromNone) {
    const std::wstring file = File(L"torneval-settings-damaged.dat");
    SettingsTree tree, loaded;
    std::wstring why;
    EXPECT_EQ(Loaded::kNoFile, LoadSettings(file, &loaded, &why));
    Write({L"", L"Preset", REG_SZ, Text(L"Зал")});
    ASSERT_TRUE(SaveSettings(HKEY_CURRENT_USER, kScratch, &tree));
    ASSERT_TRUE(StoreSettings(file, tree));
    std::string bytes;
    {
        HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
        char chunk[4096];
        DWORD read;
        while (ReadFile(handle, chunk, sizeof chunk, &read, NULL) && read > 0) bytes.append(chunk, read);
        CloseHandle(handle);
    }
    struct Damage {
        const char* name;
        std::string bytes;
    };
    std::string flipped = bytes;
    flipped[flipped.size() / 2] ^= 0x20;
    for (const Damage& d : {Damage{"cut short", bytes.substr(0, bytes.size() - 9)},
                            Damage{"a byte changed", flipped}, Damage{"someone else's", "hello"}}) {
        SCOPED_TRACE(d.name);
        HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        DWORD written;
        WriteFile(handle, d.bytes.data(), static_cast<DWORD>(d.bytes.size()), &written, NULL);
        CloseHandle(handle);
        why.clear();
        EXPECT_EQ(Loaded::kDamaged, LoadSettings(file, &loaded, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(loaded.keys.empty());
    }
}

// The write of a copy cut short (a full disk, the runner ended mid-write): the copy already
// there stays as it was, and no part-written file is left in the way of the next start.
std::vector<std::string> fileCalls;
BOOL WINAPI WriteHalf(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    fileCalls.push_back("write");
    kSystemSettingsCalls.writeFile(file, data, size / 2, written, overlapped);
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}
BOOL WINAPI RecordWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    fileCalls.push_back("write");
    return kSystemSettingsCalls.writeFile(file, data, size, written, overlapped);
}
BOOL WINAPI RecordFlush(HANDLE file) {
    fileCalls.push_back("flush");
    return kSystemSettingsCalls.flushFile(file);
}
BOOL WINAPI RecordMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
    fileCalls.push_back(std::string("move") + (flags & MOVEFILE_WRITE_THROUGH ? " write-through" : "") +
                        (flags & MOVEFILE_REPLACE_EXISTING ? " replacing" : ""));
    return kSystemSettingsCalls.moveFile(from, to, flags);
}

TEST_F(SettingsCopy, AWriteCutShortLeavesTheOldCopyOrNone) {
    Write({L"", L"Preset", REG_SZ, Text(L"first")});
    SettingsTree first, second, loaded;
    ASSERT_TRUE(SaveSettings(HKEY_CURRENT_USER, kScratch, &first));
    Write({L"", L"Preset", REG_SZ, Text(L"second, and longer than the first")});
    ASSERT_TRUE(SaveSettings(HKEY_CURRENT_USER, kScratch, &second));
    const std::wstring file = File(L"torneval-settings-cut.dat");

    settingsCalls.writeFile = WriteHalf;
    EXPECT_FALSE(StoreSettings(file, first));
    EXPECT_FALSE(Exists(file));  // the next start finds no copy: it begins normally
    EXPECT_FALSE(Exists(file + L".new"));

    settingsCalls = kSystemSettingsCalls;
    ASSERT_TRUE(StoreSettings(file, first));
    settingsCalls.writeFile = WriteHalf;
    EXPECT_FALSE(StoreSettings(file, second));
    ASSERT_EQ(Loaded::kCopy, LoadSettings(file, &loaded));
    EXPECT_EQ(first, loaded);  // the old copy, whole
    EXPECT_FALSE(Exists(file + L".new"));

    // A whole write: the data reaches the disk before the copy takes the file's name.
    fileCalls.clear();
    settingsCalls = {kSystemSettingsCalls.createKey, kSystemSettingsCalls.deleteTree,
                     kSystemSettingsCalls.setValue, RecordWrite,
                     RecordFlush, RecordMove};
    ASSERT_TRUE(StoreSettings(file, second));
    EXPECT_EQ((std::vector<std::string>{"write", "flush", "move write-through replacing"}), fileCalls);
}

// A put-back that fails keeps the copy and says where it is; a later one restores from it.
LSTATUS WINAPI RefuseOneValue(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD size) {
    if (std::wstring(name) == L"Ж") return ERROR_ACCESS_DENIED;
    return kSystemSettingsCalls.setValue(key, name, reserved, type, data, size);
}

std::vector<std::wstring> said;
void Record(const std::wstring& line) { said.push_back(line); }
std::wstring AllSaid() {
    std::wstring all;
    for (const std::wstring& line : said) all += line + L"\n";
    return all;
}

TEST_F(SettingsCopy, AFailedPutBackKeepsTheCopyAndALaterOneRestoresFromIt) {
    for (const Value& v : HardValues()) Write(v);
    const std::wstring copy = File(L"torneval-kit-copy.dat");
    SettingsCopies copies(kScratch, {copy}, Record);
    copies.KeepHistoryIn(history);
    ASSERT_EQ(Start::kReady, DealWithCopies(copies));
    Wipe();

    said.clear();
    settingsCalls.setValue = RefuseOneValue;
    EXPECT_FALSE(PutBackAndRemove(copies));
    EXPECT_TRUE(Exists(copy));
    EXPECT_NE(std::wstring::npos, AllSaid().find(L"value Ж: saved, not there now")) << Utf8(AllSaid());
    EXPECT_NE(std::wstring::npos, AllSaid().find(L"The saved copy stays in " + copy)) << Utf8(AllSaid());

    settingsCalls = kSystemSettingsCalls;
    said.clear();
    SettingsCopies next(kScratch, {copy}, Record);
    next.KeepHistoryIn(history);
    ASSERT_EQ(Start::kReady, DealWithCopies(next));
    EXPECT_NE(std::wstring::npos, AllSaid().find(L"restored it from " + copy)) << Utf8(AllSaid());
    EXPECT_TRUE(PutBackAndRemove(next));
    EXPECT_FALSE(Exists(copy));
    for (const Value& v : HardValues()) EXPECT_TRUE(Holds(v)) << Utf8(v.key) << "\\" << Utf8(v.name);
}

// ---- Keys in full, text values byte-exact. ------------------------------------------------

std::wstring ClassOf(const std::wstring& path) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"(no key)";
    wchar_t text[256] = {};
    DWORD length = 256;
    RegQueryInfoKeyW(key, text, &length, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    RegCloseKey(key);
    return std::wstring(text, length);
}

// The registry refuses a stable subkey under a volatile key.
bool VolatileKey(const std::wstring& path) {
    HKEY key, probe;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_CREATE_SUB_KEY, &key) != ERROR_SUCCESS) return false;
    LSTATUS status = RegCreateKeyExW(key, L"stable", 0, NULL, 0, KEY_READ, NULL, &probe, NULL);
    if (status == ERROR_SUCCESS) {
        RegCloseKey(probe);
        RegDeleteKeyW(key, L"stable");
    }
    RegCloseKey(key);
    return status == ERROR_CHILD_MUST_BE_VOLATILE;
}

std::vector<BYTE> DaclOf(const std::wstring& path) {
    HKEY key;
    std::vector<BYTE> sd(1024);
    DWORD size = static_cast<DWORD>(sd.size());
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, sd.data(), &size) != ERROR_SUCCESS) size = 0;
    RegCloseKey(key);
    sd.resize(size);
    return sd;
}

const wchar_t kClassed[] = L"SOFTWARE\\TornevalSettingsTest\\Classed";
const wchar_t kVolatile[] = L"SOFTWARE\\TornevalSettingsTest\\Volatile";
const wchar_t kGuarded[] = L"SOFTWARE\\TornevalSettingsTest\\Guarded";

void MakeKeysThatAreMoreThanValues() {
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kScratch, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL));
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kClassed, 0, const_cast<LPWSTR>(L"Класс ZUM"), 0,
                                             KEY_WRITE, NULL, &key, NULL));
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kVolatile, 0, NULL, REG_OPTION_VOLATILE,
                                             KEY_WRITE, NULL, &key, NULL));
    const DWORD one = 1;
    RegSetValueExW(key, L"Session", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegCloseKey(key);
    // Everyone may read, only its owner's group may change it: not what its parent hands down.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kGuarded, 0, NULL, 0, KEY_WRITE | WRITE_DAC, NULL,
                                             &key, NULL));
    PSECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KA;;;BA)(A;;KR;;;WD)", SDDL_REVISION_1,
                                                                     &sd, NULL));
    EXPECT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd));
    LocalFree(sd);
    RegCloseKey(key);
}

TEST_F(SettingsCopy, AKeysClassVolatilityAndPermissionsComeBackAndAreCompared) {
    MakeKeysThatAreMoreThanValues();
    const std::vector<BYTE> dacl = DaclOf(kGuarded);
    ASSERT_FALSE(dacl.empty());
    ASSERT_NE(dacl, DaclOf(kClassed));  // the guarded key's is its own
    SettingsTree saved, loaded;
    ASSERT_TRUE(SaveSettings(HKEY_CURRENT_USER, kScratch, &saved));
    const std::wstring file = File(L"torneval-settings-keys.dat");
    ASSERT_TRUE(StoreSettings(file, saved));
    ASSERT_EQ(Loaded::kCopy, LoadSettings(file, &loaded));
    EXPECT_EQ(saved, loaded);
    Wipe();
    std::vector<std::wstring> differences;
    EXPECT_TRUE(RestoreSettings(HKEY_CURRENT_USER, kScratch, loaded, &differences))
        << Utf8(differences.empty() ? L"" : differences[0]);
    EXPECT_EQ(L"Класс ZUM", ClassOf(kClassed));
    EXPECT_TRUE(VolatileKey(kVolatile));
    EXPECT_FALSE(VolatileKey(kClassed));
    EXPECT_EQ(dacl, DaclOf(kGuarded));

    // A key made again without its class, stable, or with its parent's permissions: each is
    // named.
    Wipe();
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kScratch, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL));
    RegCloseKey(key);
    for (const wchar_t* path : {kClassed, kVolatile, kGuarded}) {
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, NULL, 0, KEY_WRITE, NULL, &key, NULL));
        RegCloseKey(key);
    }
    SettingsTree now;
    ASSERT_TRUE(SaveSettings(HKEY_CURRENT_USER, kScratch, &now));
    differences = SettingsDifferences(loaded, now);
    std::wstring all;
    for (const std::wstring& line : differences) all += line + L"\n";
    ASSERT_EQ(4u, differences.size()) << Utf8(all);
    EXPECT_EQ(L"key Classed: class \"Класс ZUM\" saved, \"\" now", differences[0]);
    EXPECT_EQ(L"key Guarded: its permissions (DACL) differ from the saved ones", differences[1]);
    EXPECT_EQ(L"key Volatile: volatile saved, stable now", differences[2]);
    EXPECT_EQ(L"value Volatile\\Session: saved, not there now", differences[3]);
    // A key's volatility is given when it is made: a restore that cannot make it again (its
    // delete fails) says so and is not done.
    settingsCalls.deleteTree = DeleteNothing;
    EXPECT_FALSE(RestoreSettings(HKEY_CURRENT_USER, kScratch, loaded, &differences));
    EXPECT_EQ(std::vector<std::wstring>{L"key Volatile: volatile saved, stable now"}, differences);
}

// RegSetValueExW, given text with no terminator, looks at the character after it and stores
// that too if it is a NUL: whether it is depends on what the heap held there.
void ShapeTheHeap(size_t size, int fill) {
    std::vector<void*> blocks;
    for (size_t extra = 0; extra <= 64; extra += 2) {
        void* block = malloc(size + extra);
        if (fill >= 0) memset(block, fill, size + extra);
        blocks.push_back(block);
    }
    for (void* block : blocks) free(block);
}

TEST_F(SettingsCopy, UnterminatedTextComesBackByteExactAtEverySizeAndHeapState) {
    const size_t sizes[] = {2, 3, 4, 6, 30, 31, 4094, 4096, 4097, 4098, 65534};
    const DWORD types[] = {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ};
    int rounds = 0;
    for (size_t size : sizes)
        for (DWORD type : types)
            for (int fill : {0, 0xff, -1}) {  // zeros behind the data, none, whatever was there
                SCOPED_TRACE(std::to_string(size) + " bytes of type " + std::to_string(type) + ", heap fill " +
                             std::to_string(fill));
                // Written by the test with a guard of its own after the data.
                std::vector<BYTE> data(size + 4, 0xff);
                for (size_t i = 0; i < size; ++i) data[i] = static_cast<BYTE>('a' + i % 26);
                HKEY key;
                ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kScratch, 0, NULL, 0, KEY_WRITE, NULL,
                                                         &key, NULL));
                ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"Text", 0, type, data.data(), static_cast<DWORD>(size)));
                RegCloseKey(key);
                data.resize(size);
                ASSERT_TRUE(Holds({L"", L"Text", type, data}));
                SettingsTree saved, loaded;
                ShapeTheHeap(size, fill);
                ASSERT_TRUE(SaveSettings(HKEY_CURRENT_USER, kScratch, &saved));
                const std::wstring file = File(L"torneval-settings-text.dat");
                ASSERT_TRUE(StoreSettings(file, saved));
                Wipe();
                ShapeTheHeap(size, fill);
                ASSERT_EQ(Loaded::kCopy, LoadSettings(file, &loaded));
                ShapeTheHeap(size, fill);
                std::vector<std::wstring> differences;
                EXPECT_TRUE(RestoreSettings(HKEY_CURRENT_USER, kScratch, loaded, &differences))
                    << Utf8(differences.empty() ? L"" : differences[0]);
                EXPECT_TRUE(Holds({L"", L"Text", type, data}));
                Wipe();
                ShapeTheHeap(size, fill);
                EXPECT_TRUE(RestoreSettings(HKEY_CURRENT_USER, kScratch, saved, &differences))
                    << Utf8(differences.empty() ? L"" : differences[0]);
                Wipe();
                ++rounds;
                if (HasFailure()) return;
            }
    EXPECT_EQ(99, rounds);
}

// A flipped byte in a value's data leaves the file well formed: only the checksum sees it.
TEST_F(SettingsCopy, AFlippedDataByteIsRefusedByTheChecksum) {
    Write({L"", L"Curve", REG_BINARY, std::vector<BYTE>(64, 'Q')});
    SettingsTree tree, loaded;
    ASSERT_TRUE(SaveSettings(HKEY_CURRENT_USER, kScratch, &tree));
    const std::wstring file = File(L"torneval-settings-flipped.dat");
    ASSERT_TRUE(StoreSettings(file, tree));
    std::string bytes;
    {
        HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
        char chunk[4096];
        DWORD read;
        while (ReadFile(handle, chunk, sizeof chunk, &read, NULL) && read > 0) bytes.append(chunk, read);
        CloseHandle(handle);
    }
    const size_t at = bytes.find(std::string(64, 'Q'));
    ASSERT_NE(std::string::npos, at);
    bytes[at + 10] = 'R';
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD written;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
    CloseHandle(handle);
    std::wstring why;
    EXPECT_EQ(Loaded::kDamaged, LoadSettings(file, &loaded, &why));
    EXPECT_NE(std::wstring::npos, why.find(L"checksum")) << Utf8(why);
}

// ---- Every copy accounted for. ------------------------------------------------------------

FILETIME At(int minutes) {  // a time in 2026, for copies taken one after another
    SYSTEMTIME time = {2026, 12, 0, 1, 10, static_cast<WORD>(minutes), 0, 0};
    FILETIME when;
    SystemTimeToFileTime(&time, &when);
    return when;
}

struct CopiesFixture : SettingsCopy {
    void SetUp() override {
        SettingsCopy::SetUp();
        for (const wchar_t* name : {L"torneval-copy-shared.dat", L"torneval-copy-kit.dat", L"torneval-copy-demo.dat",
                                    L"torneval-copy-older.dat"}) {
            places.push_back(File(name));
            files.push_back(places.back() + L".damaged");
        }
        said.clear();
    }
    // The scratch tree as it stands, into `place`, taken at minute `minute`.
    void Leave(size_t place, int minute, const wchar_t* preset) {
        Write({L"", L"Preset", REG_SZ, Text(preset)});
        SettingsTree tree;
        ASSERT_TRUE(SaveSettings(HKEY_CURRENT_USER, kScratch, &tree));
        const FILETIME taken = At(minute);
        ASSERT_TRUE(StoreSettings(places[place], tree, &taken, L"a test"));
    }
    Start Deal() {
        SettingsCopies copies(kScratch, places, Record);
        copies.KeepHistoryIn(history);
        return DealWithCopies(copies);
    }
    std::vector<std::wstring> places;
};

TEST_F(CopiesFixture, TheOldestCopyIsPutBackWhereverItIsAndTheLaterOnesAreRemoved) {
    Leave(3, 1, L"the user's");  // an older kit's, then a test changed the tree
    Leave(0, 2, L"a test's");    // a copy taken of that
    Leave(2, 3, L"another test's");
    Write({L"", L"Preset", REG_SZ, Text(L"the last test's")});
    ASSERT_EQ(Start::kReady, Deal());
    EXPECT_TRUE(Holds({L"", L"Preset", REG_SZ, Text(L"the user's")}));
    EXPECT_TRUE(Exists(places[0]));  // the oldest, now where every program looks
    EXPECT_FALSE(Exists(places[2]));
    EXPECT_FALSE(Exists(places[3]));
    EXPECT_NE(std::wstring::npos, AllSaid().find(L"restored it from " + places[3])) << Utf8(AllSaid());
    EXPECT_NE(std::wstring::npos, AllSaid().find(L"Removed the copy in " + places[2])) << Utf8(AllSaid());

    // It keeps the time it was taken: a copy taken after it, that this start did not see, is
    // still the later one.
    SettingsCopies copies(kScratch, places, Record);
    copies.KeepHistoryIn(history);
    FoundCopy found = copies.Inspect(0);
    const FILETIME minute1 = At(1);
    EXPECT_EQ((static_cast<uint64_t>(minute1.dwHighDateTime) << 32) | minute1.dwLowDateTime, found.written);
    Write({L"", L"Preset", REG_SZ, Text(L"changed by the run")});
    EXPECT_TRUE(PutBackAndRemove(copies));
    EXPECT_TRUE(Holds({L"", L"Preset", REG_SZ, Text(L"the user's")}));
    EXPECT_FALSE(Exists(places[0]));
    // Its put-back is in the history: a copy an unseen program took meanwhile is a test's.
    ASSERT_EQ(1u, copies.History().size());
    Leave(3, 5, L"taken while the copy was out");
    said.clear();
    ASSERT_EQ(Start::kReady, Deal());
    EXPECT_FALSE(Exists(places[3]));
    EXPECT_TRUE(Holds({L"", L"Preset", REG_SZ, Text(L"taken while the copy was out")}));  // as it is
    EXPECT_NE(std::wstring::npos, AllSaid().find(L"Removed the copy in " + places[3])) << Utf8(AllSaid());
}

TEST_F(CopiesFixture, ACopyHeldOpenIsRefusedAndKeptWithEveryOtherCopy) {
    Leave(1, 1, L"the user's");
    Leave(2, 2, L"a test's");
    const std::string damaged = "TORNEVAL SETTINGS 3\nnot a copy";
    HANDLE handle = CreateFileW(places[3].c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD written;
    WriteFile(handle, damaged.data(), static_cast<DWORD>(damaged.size()), &written, NULL);
    CloseHandle(handle);
    Write({L"", L"Preset", REG_SZ, Text(L"the last test's")});
    for (DWORD sharing : {static_cast<DWORD>(FILE_SHARE_DELETE), 0ul}) {
        SCOPED_TRACE(sharing == 0 ? "no sharing" : "FILE_SHARE_DELETE");
        said.clear();
        // A scanner or a backup tool reads the oldest copy.
        HANDLE scanner = CreateFileW(places[1].c_str(), GENERIC_READ, sharing, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, scanner);
        EXPECT_EQ(Start::kUnreadable, Deal());
        CloseHandle(scanner);
        for (size_t place : {1, 2, 3}) EXPECT_TRUE(Exists(places[place])) << place;
        EXPECT_FALSE(Exists(places[3] + L".damaged"));
        EXPECT_TRUE(Holds({L"", L"Preset", REG_SZ, Text(L"the last test's")}));
        EXPECT_NE(std::wstring::npos, AllSaid().find(L"another program holds it open")) << Utf8(AllSaid());
        EXPECT_NE(std::wstring::npos, AllSaid().find(L"It is not damaged: it is kept where it is")) << Utf8(AllSaid());
    }
    said.clear();
    ASSERT_EQ(Start::kReady, Deal()) << Utf8(AllSaid());  // once let go, the oldest comes back
    EXPECT_TRUE(Holds({L"", L"Preset", REG_SZ, Text(L"the user's")}));
    EXPECT_TRUE(Exists(places[3] + L".damaged"));
}

// A later copy that a scanner reads, sharing only reading: it can be read, not removed. The
// start stops before anything goes back, and must not say that the tree is back.
TEST_F(CopiesFixture, ALaterCopyThatCannotBeRemovedStopsTheStartWithoutSayingTheTreeIsBack) {
    Leave(1, 1, L"the user's");
    Leave(2, 2, L"a test's");
    Write({L"", L"Preset", REG_SZ, Text(L"the last test's")});
    HANDLE scanner = CreateFileW(places[2].c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, scanner);
    EXPECT_EQ(Start::kNotBack, Deal());
    CloseHandle(scanner);
    EXPECT_TRUE(Holds({L"", L"Preset", REG_SZ, Text(L"the last test's")}));
    for (size_t place : {1, 2}) EXPECT_TRUE(Exists(places[place])) << place;
    EXPECT_EQ(std::wstring::npos, AllSaid().find(L"is back as it was")) << Utf8(AllSaid());
    EXPECT_NE(std::wstring::npos, AllSaid().find(places[2])) << Utf8(AllSaid());
    said.clear();
    ASSERT_EQ(Start::kReady, Deal()) << Utf8(AllSaid());  // once let go
    EXPECT_TRUE(Holds({L"", L"Preset", REG_SZ, Text(L"the user's")}));
    EXPECT_FALSE(Exists(places[2]));
}

BOOL WINAPI MoveNothing(LPCWSTR, LPCWSTR, DWORD) { return TRUE; }  // says it moved, did not
BOOL WINAPI MoveRefused(LPCWSTR, LPCWSTR, DWORD) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

TEST_F(CopiesFixture, ADamagedCopyIsMovedAsideOnlyWhenTheMoveIsSeen) {
    Leave(0, 1, L"the user's");
    const std::string damaged = "TORNEVAL SETTINGS 3\ncut sho";
    HANDLE handle = CreateFileW(places[1].c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD written;
    WriteFile(handle, damaged.data(), static_cast<DWORD>(damaged.size()), &written, NULL);
    CloseHandle(handle);
    Write({L"", L"Preset", REG_SZ, Text(L"a test's")});
    for (auto move : {MoveNothing, MoveRefused}) {
        settingsCalls.moveFile = move;
        said.clear();
        EXPECT_EQ(Start::kNotBack, Deal());
        EXPECT_TRUE(Exists(places[1]));
        EXPECT_NE(std::wstring::npos, AllSaid().find(L"could not be moved aside")) << Utf8(AllSaid());
        EXPECT_EQ(std::wstring::npos, AllSaid().find(L"It was moved")) << Utf8(AllSaid());
        EXPECT_TRUE(Holds({L"", L"Preset", REG_SZ, Text(L"a test's")}));  // nothing else was done
    }
    settingsCalls = kSystemSettingsCalls;
    said.clear();
    EXPECT_EQ(Start::kReady, Deal()) << Utf8(AllSaid());
    EXPECT_FALSE(Exists(places[1]));
    EXPECT_TRUE(Exists(places[1] + L".damaged"));
    EXPECT_NE(std::wstring::npos, AllSaid().find(L"It was moved to " + places[1] + L".damaged")) << Utf8(AllSaid());
    EXPECT_TRUE(Holds({L"", L"Preset", REG_SZ, Text(L"the user's")}));
}

TEST_F(CopiesFixture, WhenTheOldestCopyIsDamagedNoLaterOneIsPutBack) {
    const std::string damaged = "TORNEVAL SETTINGS 2\n\x01";
    HANDLE handle = CreateFileW(places[0].c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    DWORD written;
    WriteFile(handle, damaged.data(), static_cast<DWORD>(damaged.size()), &written, NULL);
    CloseHandle(handle);
    const FILETIME minute1 = At(1);
    handle = CreateFileW(places[0].c_str(), FILE_WRITE_ATTRIBUTES, 0, NULL, OPEN_EXISTING, 0, NULL);
    SetFileTime(handle, NULL, NULL, &minute1);
    CloseHandle(handle);
    Leave(2, 2, L"a test's");
    Write({L"", L"Preset", REG_SZ, Text(L"the last test's")});
    EXPECT_EQ(Start::kNotBack, Deal());
    EXPECT_TRUE(Holds({L"", L"Preset", REG_SZ, Text(L"the last test's")}));
    EXPECT_FALSE(Exists(places[0]));
    EXPECT_FALSE(Exists(places[2]));
    EXPECT_NE(std::wstring::npos, AllSaid().find(L"is damaged: it cannot be put back")) << Utf8(AllSaid());
    said.clear();
    EXPECT_EQ(Start::kReady, Deal());  // the next start goes on from the tree as it is
}

// A kit unpacked into the folder where the shared copy is kept: its own copy's place is that
// same file, named again, perhaps in other letters or by a short name. Found twice, the copy
// would be removed as the later of the two, and the run would go on with no copy on disk.
TEST(SettingsCopyPlaces, AKitUnpackedWhereTheSharedCopyIsNamesThatFileOnce) {
    const std::wstring shared = SettingsCopyPath(L"saved-settings.dat");
    ASSERT_FALSE(shared.empty());
    std::wstring folder = shared.substr(0, shared.find_last_of(L'\\') + 1);
    std::wstring upper = folder;
    CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
    wchar_t shortName[MAX_PATH] = {};
    std::vector<std::wstring> folders = {folder, upper};
    if (GetShortPathNameW(folder.c_str(), shortName, MAX_PATH) > 0) folders.push_back(shortName);
    for (const std::wstring& kit : folders) {
        SCOPED_TRACE(Utf8(kit));
        const std::vector<std::wstring> found = SettingsCopyPlaces(kit);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(3u, found.size()) << "the kit's folder is the shared copy's";
    }
    // And the places of a kit elsewhere are all four.
    EXPECT_EQ(4u, SettingsCopyPlaces(Temporary(L"")).size());

}

// ---- One lock per user, across processes. -------------------------------------------------

const wchar_t kTestLock[] = L"settings-test.lock";

// Run as a child: takes the lock if it can, and says by its exit code whether that was expected.
TEST(SettingsLockChild, TakesTheLockIfItIsFree) {
    char expect[16] = {};
    if (GetEnvironmentVariableA("TORNEVAL_LOCK_EXPECT", expect, sizeof expect) == 0) GTEST_SKIP();
    DWORD error;
    HANDLE lock = TakeSettingsLock(&error, kTestLock);
    if (std::string(expect) == "free") {
        ASSERT_NE(nullptr, lock) << error;
        Sleep(1500);  // held a while, for the parent to try meanwhile
        CloseHandle(lock);
    } else {
        EXPECT_EQ(nullptr, lock);
        EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), error);
    }
}

HANDLE StartChild(const char* expect) {
    SetEnvironmentVariableA("TORNEVAL_LOCK_EXPECT", expect);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=SettingsLockChild.*";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process);
    SetEnvironmentVariableA("TORNEVAL_LOCK_EXPECT", NULL);
    if (!started) return NULL;
    CloseHandle(process.hThread);
    return process.hProcess;
}

DWORD Finished(HANDLE process) {
    DWORD code = 99;
    if (process == NULL || WaitForSingleObject(process, 30000) != WAIT_OBJECT_0) return code;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

TEST(SettingsLock, IsHeldByOneProcessAtATime) {
    DWORD error;
    HANDLE lock = TakeSettingsLock(&error, kTestLock);
    ASSERT_NE(nullptr, lock) << error;
    EXPECT_EQ(0u, Finished(StartChild("held")));  // refused while this process holds it
    CloseHandle(lock);
    HANDLE child = StartChild("free");  // taken once it is let go
    Sleep(700);
    EXPECT_EQ(nullptr, TakeSettingsLock(&error, kTestLock));  // and held by the child now
    EXPECT_EQ(0u, Finished(child));
    lock = TakeSettingsLock(&error, kTestLock);  // and free again once the child has ended
    EXPECT_NE(nullptr, lock) << error;
    CloseHandle(lock);
}

// ---- Ending a job. ------------------------------------------------------------------------

// A process of the job outlives its termination for a moment (Windows ends processes one by
// one, and a process in a system call ends only when it returns).
int slowQueries;
BOOL WINAPI OneStillAlive(HANDLE job, JOBOBJECTINFOCLASS what, LPVOID information, DWORD size, LPDWORD returned) {
    BOOL ok = QueryInformationJobObject(job, what, information, size, returned);
    if (ok && slowQueries-- > 0)
        static_cast<JOBOBJECT_BASIC_ACCOUNTING_INFORMATION*>(information)->ActiveProcesses = 1;
    return ok;
}

TEST_F(SettingsCopy, AJobIsEndedOnlyOnceNoProcessOfItIsLeft) {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring program = L"\"" + std::wstring(system) + L"\\cmd.exe\" /c ping -n 30 127.0.0.1";
    HANDLE job = CreateJobObjectW(NULL, NULL);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    std::wstring why;
    ASSERT_TRUE(StartInJob(program, system, job, &startup, &process, &why)) << Utf8(why);
    ResumeThread(process.hThread);
    slowQueries = 5;
    queryJob = OneStillAlive;
    const DWORD start = GetTickCount();
    EXPECT_TRUE(EndJob(job, 10000));
    EXPECT_LT(slowQueries, 0);  // it waited for the last one
    EXPECT_GE(GetTickCount() - start, 200u);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 5000));
    slowQueries = 1000;  // one that never ends: not taken for ended
    EXPECT_FALSE(EndJob(job, 300));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(job);
}

// A runner inside a job that does not nest cannot put its programs in a job of its own: it
// asks for breakaway, and if that does not help it ends the program rather than run it.
std::vector<HANDLE> offered;
int refusals;
BOOL WINAPI RefuseJob(HANDLE, HANDLE process) {
    HANDLE copy;
    DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    offered.push_back(copy);
    if (refusals-- > 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

// Whether this process could start one outside its job: it is in none, or its job allows it
// (the kit's runner puts each test program in a job that does not).
bool BreakawayPossible() {
    BOOL inJob = FALSE;
    IsProcessInJob(GetCurrentProcess(), NULL, &inJob);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    return !inJob || (QueryInformationJobObject(NULL, JobObjectExtendedLimitInformation, &limits,
                                                sizeof limits, NULL) &&
                      (limits.BasicLimitInformation.LimitFlags &
                       (JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK)));
}

TEST_F(SettingsCopy, AProgramTheJobCannotTakeIsStartedWithBreakawayOrNotAtAll) {
    const bool breakaway = BreakawayPossible();
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring program = L"\"" + std::wstring(system) + L"\\cmd.exe\" /c exit 0";
    for (int refuse : {1, 2}) {
        SCOPED_TRACE(refuse == 1 ? "breakaway helps" : "breakaway does not help");
        offered.clear();
        refusals = refuse;
        assignToJob = RefuseJob;
        HANDLE job = CreateJobObjectW(NULL, NULL);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process;
        std::wstring why;
        bool started = StartInJob(program, std::wstring(system), job, &startup, &process, &why);
        // A second start, with breakaway, if this process may start one outside its job.
        EXPECT_EQ(breakaway ? 2u : 1u, offered.size());
        EXPECT_EQ(breakaway && refuse == 1, started) << Utf8(why);
        for (size_t i = 0; i + (started ? 1 : 0) < offered.size(); ++i)
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(offered[i], 5000));  // ended, never run
        if (started) {
            ResumeThread(process.hThread);
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 10000));
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        } else {
            EXPECT_NE(std::wstring::npos, why.find(breakaway ? L"cannot be put in a job"
                                                             : L"lets no program break away"))
                << Utf8(why);
        }
        for (HANDLE h : offered) CloseHandle(h);
        CloseHandle(job);
    }
}

}  // namespace
