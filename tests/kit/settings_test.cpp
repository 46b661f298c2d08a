// The copy of the user's settings, and the runner's parts that decide what becomes of it,
// against the real (Wine) registry and file system. Each test works on a scratch tree of its
// own, never on the enhancer's, and removes it. What Windows will not do on demand (a delete
// that fails part-way, a write cut short, a job that will not take a program) comes from
// stand-ins put in the code's seams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "examples/settings/settings_backup.h"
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
    }
    void TearDown() override {
        settingsCalls = kSystemSettingsCalls;
        assignToJob = AssignProcessToJobObject;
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

// Deeper than the registry's limit for a path given whole: keys are made one below another.
TEST_F(SettingsCopy, AHundredLevelTreeComesBackWhole) {
    HKEY at, child;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kScratch, 0, NULL, 0, KEY_WRITE, NULL, &at, NULL));
    for (DWORD level = 0; level < 100; ++level) {
        const std::wstring name = L"level-" + std::to_wstring(level) + L"-of-a-deep-tree";
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(at, name.c_str(), 0, NULL, 0, KEY_WRITE, NULL, &child, NULL));
        RegSetValueExW(child, L"depth", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), 4);
        RegCloseKey(at);
        at = child;
    }
    RegCloseKey(at);
    SettingsTree saved, now;
    ASSERT_TRUE(SaveSettings(HKEY_CURRENT_USER, kScratch, &saved));
    ASSERT_EQ(101u, saved.keys.size());
    std::vector<std::wstring> differences;
    EXPECT_TRUE(RestoreSettings(HKEY_CURRENT_USER, kScratch, saved, &differences));
    EXPECT_TRUE(differences.empty()) << Utf8(differences.empty() ? L"" : differences[0]);
    ASSERT_TRUE(SaveSettings(HKEY_CURRENT_USER, kScratch, &now));
    EXPECT_EQ(101u, now.keys.size());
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
    bytes(&v1, "Presets\\Hall");
    word(&v1, 1);
    bytes(&v1, "Room");
    word(&v1, REG_SZ);
    bytes(&v1, std::string("large hall\0", 11));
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
    EXPECT_TRUE(Holds({L"Presets\\Hall", L"Room", REG_SZ, Text(L"large hall")}));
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
    settingsCalls = {kSystemSettingsCalls.deleteTree, kSystemSettingsCalls.setValue, RecordWrite,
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
    size_t kept;
    ASSERT_EQ(Start::kReady, DealWithCopies(copies, &kept));
    Wipe();

    said.clear();
    settingsCalls.setValue = RefuseOneValue;
    EXPECT_FALSE(PutBackAndRemove(copies, kept));
    EXPECT_TRUE(Exists(copy));
    EXPECT_NE(std::wstring::npos, AllSaid().find(L"value Ж: saved, not there now")) << Utf8(AllSaid());
    EXPECT_NE(std::wstring::npos, AllSaid().find(L"The saved copy stays in " + copy)) << Utf8(AllSaid());

    settingsCalls = kSystemSettingsCalls;
    said.clear();
    SettingsCopies next(kScratch, {copy}, Record);
    ASSERT_EQ(Start::kReady, DealWithCopies(next, &kept));
    EXPECT_NE(std::wstring::npos, AllSaid().find(L"restored it from " + copy)) << Utf8(AllSaid());
    EXPECT_TRUE(PutBackAndRemove(next, kept));
    EXPECT_FALSE(Exists(copy));
    for (const Value& v : HardValues()) EXPECT_TRUE(Holds(v)) << Utf8(v.key) << "\\" << Utf8(v.name);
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
