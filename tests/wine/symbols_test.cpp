// What a Windows debugger gets from TORNEVAL.pdb: dbghelp, reading the DLL as loaded in this
// process and the PDB beside it, names each entry point of ours by its address, with its line
// in its own source file; and a crash in a DLL built the same way reads back as a stack.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "symbol_lookup.h"
#include "wine_harness.h"

namespace {

std::string RepositoryPath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// A source file's name as the PDB stores it, with forward slashes. Wine's dbghelp hands out a
// relative name joined to the current folder (Windows' hands it out as stored), so that
// folder is taken off again; a name stored with a build machine's folder keeps it.
std::string StoredPath(const std::string& reported, std::string folder = "") {
    if (folder.empty()) {
        char current[MAX_PATH] = {};
        folder = std::string(current, GetCurrentDirectoryA(MAX_PATH, current));
    }
    folder = RepositoryPath(folder);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::string path = RepositoryPath(reported);
    if (path.compare(0, folder.size(), folder) == 0) path = path.substr(folder.size());
    return path;
}

class SymbolsTest : public PluginButtonTest {
protected:
    void SetUp() override {
        PluginButtonTest::SetUp();
        SymSetOptions(SYMOPT_LOAD_LINES | SYMOPT_UNDNAME);
        ASSERT_TRUE(SymInitialize(process, ExecutableDirectory().c_str(), FALSE));
        std::string path = ExecutableDirectory() + "TORNEVAL.dll";
        base = reinterpret_cast<DWORD64>(plugin.module());
        ASSERT_EQ(base, SymLoadModuleEx(process, NULL, path.c_str(), NULL, base, 0, NULL, 0));
    }
    void TearDown() override {
        SymCleanup(process);
        PluginButtonTest::TearDown();
    }
    SymbolAt Resolve(const void* address) {
        SymbolAt found = LookUpSymbol(process, reinterpret_cast<DWORD64>(address));
        found.file = StoredPath(found.file);
        return found;
    }

    // The address of the first symbol in the linker's map (lld's, which gives RVAs) whose name
    // has `part` and is not a thunk; null if there is none.
    const void* MapAddress(const std::string& part) {
        for (const MapSymbol& symbol : LinkerMap(ExecutableDirectory() + "TORNEVAL.map"))
            if (symbol.name.find(part) != std::string::npos && symbol.name.find("ZThn") == std::string::npos)
                return reinterpret_cast<const void*>(base + symbol.address);
        return nullptr;
    }
    // The mangled name's part for a method of the button: 14EnhancerButton8GetExtra.
    static std::string MethodPart(const char* name) {
        return "14EnhancerButton" + std::to_string(strlen(name)) + name;
    }

    HANDLE process = GetCurrentProcess();
    DWORD64 base = 0;
};

TEST_F(SymbolsTest, TheModuleLoadsWithItsMatchingPdb) {
    IMAGEHLP_MODULE64 info = {};
    info.SizeOfStruct = sizeof info;
    ASSERT_TRUE(SymGetModuleInfo64(process, base, &info));
    EXPECT_EQ(SymPdb, info.SymType);
    EXPECT_FALSE(info.PdbUnmatched);
    EXPECT_TRUE(info.LineNumbers);
    std::string pdb = RepositoryPath(info.LoadedPdbName);
    EXPECT_TRUE(pdb == "TORNEVAL.pdb" || pdb == RepositoryPath(ExecutableDirectory()) + "TORNEVAL.pdb") << pdb;
}

TEST_F(SymbolsTest, EveryEntryPointResolvesToItsNameAndSourceLine) {
    // The poll's callback is not exported, and Wine hands a thread timer's procedure over
    // only as a handle: its address comes from the linker's map, an account independent of
    // the PDB. So do the methods behind the adjustor thunks of the second table.
    const void* pollTick = MapAddress("PollTick");
    ASSERT_NE(nullptr, pollTick) << "no PollTick in TORNEVAL.map";
    IToolButtonImage* image = nullptr;
    ASSERT_EQ(S_OK, button->QueryInterface(IID_IToolButtonImage, reinterpret_cast<void**>(&image)));
    void* const* buttonSlots = *reinterpret_cast<void* const* const*>(button);
    void* const* imageSlots = *reinterpret_cast<void* const* const*>(image);

    struct Case {
        const void* address;
        const char* name;  // what the symbol's name must contain
        const char* file;
        // The second table's slots are adjustor thunks, which move `this` to the whole object
        // and go on to the method; a thunk has no line of its own, so the method it stands
        // for must have one.
        const void* forwardsTo = nullptr;
    };
    const char* const kButton = "plugin/enhancer_button.cpp";
    std::vector<Case> cases = {
        {reinterpret_cast<const void*>(GetProcAddress(plugin.module(), "KVCreateInstance")),
         "KVCreateInstance", "plugin/module_entry.cpp"},
        {pollTick, "PollTick", "controller/polling.cpp"},
    };
    const char* const buttonNames[] = {"QueryInterface", "AddRef",   "Release",    "GetBitmap",
                                       "GetText",        "Activate", "Deactivate", "IsActive",
                                       "Init",           "Close"};
    for (int slot = 0; slot < 10; ++slot) cases.push_back({buttonSlots[slot], buttonNames[slot], kButton});
    const char* const imageNames[] = {"QueryInterface", "AddRef", "Release", "GetBitmapEx", "GetExtra"};
    for (int slot = 0; slot < 5; ++slot)
        cases.push_back({imageSlots[slot], imageNames[slot], kButton, MapAddress(MethodPart(imageNames[slot]))});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(nullptr, c.address);
        SymbolAt resolved = Resolve(c.address);
        EXPECT_NE(std::string::npos, resolved.name.find(c.name)) << resolved.name << " at " << c.address;
        if (c.forwardsTo != nullptr) resolved = Resolve(c.forwardsTo);
        EXPECT_NE(std::string::npos, resolved.name.find(c.name)) << resolved.name;
        EXPECT_EQ(c.file, resolved.file);
        EXPECT_GT(resolved.line, 0u);
    }
    EXPECT_EQ(1u, image->Release());
}

// The probe DLL is built as TORNEVAL.dll is; its crash runs in a child (in the tests' folder),
// which names the frames of its own stack from the exception's context.
TEST(CrashStack, NamesTheFaultingFunctionWithItsLineAndThenItsCaller) {
    ChildResult child = RunProgram("guard_child.exe", "crash");
    ASSERT_EQ(4u, child.exitCode) << child.output;
    std::vector<SymbolAt> walked, caller;
    std::istringstream lines(child.output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<SymbolAt>* into = &walked;
        if (line.rfind("caller ", 0) == 0) {
            into = &caller;
            line = line.substr(7);
        }
        if (line.rfind("frame ", 0) != 0) continue;
        std::istringstream fields(line.substr(6));
        SymbolAt frame;
        std::string number;
        std::getline(fields, frame.name, '|');
        std::getline(fields, frame.file, '|');
        std::getline(fields, number);
        frame.file = StoredPath(frame.file, ExecutableDirectory());
        frame.line = static_cast<DWORD>(strtoul(number.c_str(), nullptr, 10));
        into->push_back(frame);
    }
    ASSERT_GE(walked.size(), 1u) << child.output;
    ASSERT_EQ(1u, caller.size()) << child.output;
    EXPECT_NE(std::string::npos, walked[0].name.find("WriteThrough")) << child.output;
    EXPECT_EQ(std::string::npos, walked[0].name.find("CallWriteThrough")) << child.output;
    EXPECT_EQ("tests/wine/guard_probe.cpp", walked[0].file);
    EXPECT_GT(walked[0].line, 0u);
    EXPECT_NE(std::string::npos, caller[0].name.find("CallWriteThrough")) << child.output;
    EXPECT_EQ("tests/wine/guard_probe.cpp", caller[0].file);
    EXPECT_GT(caller[0].line, walked[0].line);  // the caller comes after it in the file
}

}  // namespace
