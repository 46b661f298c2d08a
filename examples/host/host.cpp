// An example host application: a window with a toolbar that loads TORNEVAL.dll and shows its
// button. Usage: host [PATH_TO_DLL] [--demo | --real-settings] [--pause-after-press MS]
//                     [--only-guard job|quit-with]
//   With no path, TORNEVAL.dll is loaded from the host's own folder. The host runs with an
//   HKEY_CURRENT_USER of its own under HKCU\Software\Torneval (the one the example enhancer
//   tried by hand shares), so that nothing of the user's is written.
//   --real-settings runs beside the real enhancer instead: the user's own HKEY_CURRENT_USER,
//   which the plug-in only reads.
//   --demo runs a scripted session with an example enhancer it starts beside itself, both with
//   a private key of the demo's own, prints a timeline of what the host saw, and exits non-zero
//   if an expected event did not come. It refuses while another enhancer window is up (it must
//   not drive the user's enhancer). Ended by force, it takes its enhancer with it; its key is
//   removed by the next start. --only-guard keeps one of the two ways the enhancer ends with
//   the demo, for a test of each. Exit codes of --demo, those of the kit's check.exe: 0 done;
//   1 a step failed; 3 an enhancer window is up; 4 no private key could be had; 6 another demo
//   or check.exe of this user runs.
#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "examples/enhancer/enhancer_ids.h"
#include "examples/enhancer/zum_window.h"
#include "examples/private_user/private_user.h"
#include "plugin/interfaces/button_interfaces.h"

namespace {

const int kButtonId = 100;
const UINT_PTR kScriptTimer = 1;

HWND mainWindow, toolbar, statusLine;
HIMAGELIST images;
bool demo;
bool realSettings;  // beside the real enhancer: the user's own HKEY_CURRENT_USER, only read
DWORD pauseAfterPress;
std::string onlyGuard;  // "job" or "quit-with": the other guard is off
std::string pluginPath;
DWORD startTicks;

// A line of the demo's timeline.
void Log(const std::string& text) {
    if (!demo) return;
    printf("%7.3f s  %s\n", (GetTickCount() - startTicks) / 1000.0, text.c_str());
    fflush(stdout);
}

// An event: shown in the host's status line, and logged.
void Say(const std::string& text) {
    SetWindowTextA(statusLine, text.c_str());
    Log(text);
}

// 1 green lamp, 0 red lamp, -1 something else.
int LampOf(HBITMAP bitmap) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 16;
    info.bmiHeader.biHeight = -16;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    RGBQUAD pixels[256];
    HDC screen = GetDC(NULL);
    int rows = GetDIBits(screen, bitmap, 0, 16, pixels, &info, DIB_RGB_COLORS);
    ReleaseDC(NULL, screen);
    if (rows != 16) return -1;
    const RGBQUAD& lamp = pixels[14 * 16 + 5];
    if (lamp.rgbGreen == 255 && lamp.rgbRed == 80) return 1;
    if (lamp.rgbRed == 255 && lamp.rgbGreen == 0) return 0;
    return -1;
}

int lastLamp = -1;
bool resetReceived;

void CheckButton(bool checked) {
    SendMessageA(toolbar, TB_CHECKBUTTON, kButtonId, MAKELPARAM(checked ? TRUE : FALSE, 0));
}

// The host's side of the contract: one object for both interfaces, living as long as the host.
class HostObject final : public IButtonSite, public IButtonImageHost {
public:
    IUnknown* Unknown() { return static_cast<IButtonSite*>(this); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == NULL) return E_POINTER;
        *out = NULL;
        if (SameIid(iid, IID_IUnknown) || SameIid(iid, IID_IButtonSite))
            *out = static_cast<IButtonSite*>(this);
        else if (SameIid(iid, IID_IButtonImageHost))
            *out = static_cast<IButtonImageHost*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE ResetButton(int buttonId) override {
        if (buttonId == kButtonId) CheckButton(false);
        resetReceived = true;
        Say("host told to reset the button (ResetButton " + std::to_string(buttonId) +
            "): button released");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetButtonBitmap(HBITMAP bitmap, IToolButton*) override {
        if (bitmap == NULL) return S_OK;
        lastLamp = LampOf(bitmap);
        if (ImageList_GetImageCount(images) == 0)
            ImageList_Add(images, bitmap, NULL);
        else
            ImageList_Replace(images, 0, bitmap, NULL);
        DeleteObject(bitmap);  // the image list keeps its own copy; the bitmap is ours to delete
        InvalidateRect(toolbar, NULL, TRUE);
        Say(lastLamp == 1   ? "image received: green lamp (processing on)"
            : lastLamp == 0 ? "image received: red lamp (processing off)"
                            : "image received");
        return S_OK;
    }
};

HostObject hostObject;

struct Plugin {
    HMODULE module = NULL;
    IToolButton* button = NULL;
} plugin;

std::string BesideHost(const char* file) {
    char self[MAX_PATH];
    std::string path(self, GetModuleFileNameA(NULL, self, MAX_PATH));
    return path.substr(0, path.find_last_of("\\/") + 1) + file;
}

std::string SystemMessage(DWORD error) {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0, text,
                   sizeof text, NULL);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return (message.empty() ? "unknown error" : message) + " (error " + std::to_string(error) + ")";
}

void Complain(const std::string& text) {
    if (demo) {
        fprintf(stderr, "%s\n", text.c_str());
    } else {
        MessageBoxA(mainWindow, text.c_str(), "Example host", MB_OK | MB_ICONWARNING);
    }
    Say("running without the ZUM button");
}

typedef HRESULT(STDAPICALLTYPE* Factory)(IUnknown** out);

bool LoadPlugin(const std::string& path) {
    plugin.module = LoadLibraryA(path.c_str());
    if (plugin.module == NULL) {
        Complain("Cannot load the plug-in " + path + ": " + SystemMessage(GetLastError()) + ".");
        return false;
    }
    auto factory = reinterpret_cast<Factory>(
        reinterpret_cast<void*>(GetProcAddress(plugin.module, "KVCreateInstance")));
    IUnknown* unknown = NULL;
    HRESULT result = factory != NULL ? factory(&unknown) : E_FAIL;
    if (factory == NULL || FAILED(result) || unknown == NULL) {
        char code[16];
        snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
        Complain("Cannot use the plug-in " + path + ": " +
                 (factory == NULL ? std::string("it has no KVCreateInstance export")
                                  : "KVCreateInstance failed with " + std::string(code)) + ".");
        FreeLibrary(plugin.module);
        plugin.module = NULL;
        return false;
    }
    plugin.button = static_cast<IToolButton*>(unknown);
    Say("plug-in loaded: " + path);
    return true;
}

void AddPluginButton() {
    char text[64] = {};
    plugin.button->GetText(text, sizeof text);
    plugin.button->Init(hostObject.Unknown());  // the first image arrives in here
    TBBUTTON button = {};
    button.iBitmap = 0;
    button.idCommand = kButtonId;
    button.fsState = TBSTATE_ENABLED;
    button.fsStyle = BTNS_CHECK | BTNS_AUTOSIZE | BTNS_SHOWTEXT;
    button.iString = reinterpret_cast<INT_PTR>(text);
    SendMessageA(toolbar, TB_ADDBUTTONSA, 1, reinterpret_cast<LPARAM>(&button));
    SendMessageA(toolbar, TB_AUTOSIZE, 0, 0);
    Say(std::string("button added: \"") + text + "\"");
}

void UnloadPlugin() {
    if (plugin.button == NULL) return;
    plugin.button->Close();  // before the last Release and before unloading, as promised
    plugin.button->Release();
    plugin.button = NULL;
    FreeLibrary(plugin.module);
    plugin.module = NULL;
    Say("Close, last Release and unload done");
}

void OnButton() {
    bool pressed = SendMessageA(toolbar, TB_ISBUTTONCHECKED, kButtonId, 0) != 0;
    if (pressed) {
        Say("button pressed: Activate");
        plugin.button->Activate(kButtonId, hostObject.Unknown(), 0);
    } else {
        Say("button released: Deactivate");
        plugin.button->Deactivate();
    }
}

// ---- The scripted demo: one step at a time, each waiting for what should follow. -------

HWND Enhancer() { return FindWindowA(kZumWindowClass, kZumWindowTitle); }

PROCESS_INFORMATION startedEnhancer;
HANDLE enhancerJob;
int step;
DWORD stepStart;
bool demoFailed;

// The demo's enhancer ends with the demo, however the demo ends: it runs in a job that ends
// it once the demo's handles close, and it also quits when the process handle it is given
// is signalled, where the job cannot be had (a host inside a job that does not nest).
void StartEnhancer() {
    HANDLE self = NULL;
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, SYNCHRONIZE,
                    TRUE, 0);
    std::string command = "\"" + BesideHost("enhancer.exe") + "\" --fresh --no-message-box";
    if (onlyGuard != "job") command += " --quit-with " + std::to_string(reinterpret_cast<uintptr_t>(self));
    enhancerJob = CreateJobObjectA(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(enhancerJob, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (CreateProcessA(NULL, &command[0], NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &startup,
                       &startedEnhancer)) {
        if (onlyGuard != "quit-with") AssignProcessToJobObject(enhancerJob, startedEnhancer.hProcess);
        ResumeThread(startedEnhancer.hThread);
        Say("enhancer started");
    } else {
        Say("cannot start " + command + ": " + SystemMessage(GetLastError()));
    }
    CloseHandle(self);
}

enum Exit { kDone, kFailed, kEnhancerUp = 3, kNoPrivateKey, kAnotherRunner = 6 };

void SayLine(const std::wstring& line) {
    fprintf(stderr, "%s\n", Utf8(line).c_str());
    fflush(stderr);
}

// First of all, one runner or demo at a time per user (two stand-in enhancers would share one
// window class), then no enhancer window of the user's, then the demo's own HKEY_CURRENT_USER.
int PrepareDemo() {
    DWORD lockError;
    if (TakeRunnerLock(&lockError) == NULL) {  // held until the demo ends
        fprintf(stderr, lockError == ERROR_SHARING_VIOLATION
                            ? "Another host.exe --demo, or the test kit's check.exe, runs for this user right "
                              "now. Wait until it has ended. Nothing was changed.\n"
                            : "Cannot take %%LOCALAPPDATA%%\\Torneval\\runner.lock (error %lu), so cannot tell "
                              "whether another demo or check.exe runs. Nothing was changed.\n",
                static_cast<unsigned long>(lockError));
        return kAnotherRunner;
    }
    if (FindWindowA(kZumWindowClass, NULL) != NULL) {
        fprintf(stderr, "An enhancer window is already up (the real ZUM enhancer?). The demo starts "
                        "an example enhancer of its own and must not drive yours; quit it first. "
                        "Nothing was changed.\n");
        return kEnhancerUp;
    }
    std::wstring why;
    if (!UsePrivateCurrentUser(kNewRun, SayLine, &why)) {
        SayLine(why + L"; the demo runs only with an HKEY_CURRENT_USER of its own, and did not start.");
        return kNoPrivateKey;
    }
    return 0;
}

// Null once the enhancer is ready; "" while it may still get there; else why it never will.
// The window exists as soon as CreateWindow begins, before its WM_CREATE has written the
// enhancer's state; an enhancer of ours is ready only once its thread waits for input.
const char* EnhancerNotReady(DWORD waited) {
    const DWORD kStartLimit = 15000;
    HANDLE process = startedEnhancer.hProcess;
    if (process != NULL && WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
        return "the enhancer exited before it was ready";
    bool idle = process == NULL || WaitForInputIdle(process, 0) == 0;
    if (idle && Enhancer() != NULL) return NULL;
    if (waited <= kStartLimit) return "";
    if (!idle) return "the enhancer did not wait for input within 15 s of its start";
    return "the enhancer's window did not appear within 15 s";
}

void Click(int control) {
    HWND enhancer = Enhancer();
    HWND item = GetDlgItem(enhancer, control);
    if (control == IDC_PROCESSING)
        SendMessageA(item, BM_SETCHECK,
                     SendMessageA(item, BM_GETCHECK, 0, 0) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
    SendMessageA(enhancer, WM_COMMAND, MAKEWPARAM(control, BN_CLICKED), reinterpret_cast<LPARAM>(item));
}

void NextStep() {
    ++step;
    stepStart = GetTickCount();
}

void QuitStartedEnhancer() {
    if (startedEnhancer.hProcess == NULL) return;
    if (Enhancer() != NULL) Click(IDC_QUIT);
    if (WaitForSingleObject(startedEnhancer.hProcess, 5000) != WAIT_OBJECT_0)
        TerminateProcess(startedEnhancer.hProcess, 1);
    CloseHandle(startedEnhancer.hProcess);
    CloseHandle(startedEnhancer.hThread);
    CloseHandle(enhancerJob);
    startedEnhancer = PROCESS_INFORMATION();
    enhancerJob = NULL;
    Say("enhancer quit");
}

void Fail(const char* what) {
    Say(std::string("FAILED: ") + what);
    demoFailed = true;
    QuitStartedEnhancer();
    DestroyWindow(mainWindow);
}

// Runs every 50 ms on the host's UI thread, whose message loop also runs the plug-in's timer.
void RunScript() {
    const DWORD waited = GetTickCount() - stepStart;
    const DWORD kPatience = 8000;
    switch (step) {
    case 0:
        StartEnhancer();
        NextStep();
        break;
    case 1:  // the enhancer is up and has written its state
        if (const char* notReady = EnhancerNotReady(waited)) {
            if (notReady[0] != '\0') return Fail(notReady);
            break;
        }
        if (!LoadPlugin(pluginPath)) return Fail("the plug-in could not be loaded");
        AddPluginButton();
        if (lastLamp != 1) return Fail("no green-lamp image arrived at Init");
        NextStep();
        break;
    case 2:  // a user presses the button
        CheckButton(true);
        OnButton();
        NextStep();
        break;
    case 3:
        if (IsWindowVisible(Enhancer())) {
            Say("enhancer window restored and raised");
            if (pauseAfterPress > 0) Log("holding for a picture");
            NextStep();
        } else if (waited > kPatience) {
            return Fail("the enhancer window did not come up");
        }
        break;
    case 4:
        if (waited < pauseAfterPress + 800) break;  // let it be seen
        Say("enhancer: processing switched off");
        Click(IDC_PROCESSING);
        NextStep();
        break;
    case 5:
        if (lastLamp == 0) {
            NextStep();
        } else if (waited > kPatience) {
            return Fail("no red-lamp image arrived");
        }
        break;
    case 6:
        if (waited < 500) break;
        Say("enhancer: window closed by the enhancer");
        Click(IDC_HIDE);
        NextStep();
        break;
    case 7:
        if (resetReceived) {
            NextStep();
        } else if (waited > kPatience) {
            return Fail("the host was not told to reset the button");
        }
        break;
    case 8:
        UnloadPlugin();
        QuitStartedEnhancer();
        DestroyWindow(mainWindow);
        NextStep();
        break;
    }
}

LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == kButtonId && plugin.button != NULL) OnButton();
        return 0;
    case WM_TIMER:
        if (wParam == kScriptTimer) RunScript();
        return 0;
    case WM_SIZE:
        SendMessageA(toolbar, TB_AUTOSIZE, 0, 0);
        return 0;
    case WM_DESTROY:
        UnloadPlugin();
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

bool CreateMainWindow(HINSTANCE instance) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = MainProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = "TornevalExampleHost";
    if (!RegisterClassA(&windowClass)) return false;
    mainWindow = CreateWindowExA(0, windowClass.lpszClassName, "Example host", WS_OVERLAPPEDWINDOW,
                                 10, 10, 560, 300, NULL, NULL, instance, NULL);
    if (mainWindow == NULL) return false;
    toolbar = CreateWindowExA(0, TOOLBARCLASSNAMEA, NULL,
                              WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_LIST, 0, 0, 0, 0,
                              mainWindow, NULL, instance, NULL);
    SendMessageA(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    images = ImageList_Create(16, 16, ILC_COLOR24, 1, 1);
    SendMessageA(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
    statusLine = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 12, 60, 520, 20,
                                 mainWindow, NULL, instance, NULL);
    SendMessageA(statusLine, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    startTicks = GetTickCount();
    for (int i = 1; i < __argc; ++i) {
        if (strcmp(__argv[i], "--demo") == 0)
            demo = true;
        else if (strcmp(__argv[i], "--pause-after-press") == 0 && i + 1 < __argc)
            pauseAfterPress = static_cast<DWORD>(atoi(__argv[++i]));
        else if (strcmp(__argv[i], "--real-settings") == 0)
            realSettings = true;
        else if (strcmp(__argv[i], "--only-guard") == 0 && i + 1 < __argc)
            onlyGuard = __argv[++i];
        else
            pluginPath = __argv[i];
    }
    if (pluginPath.empty()) pluginPath = BesideHost("TORNEVAL.dll");
    if (demo && realSettings) {
        fprintf(stderr, "--demo runs its own enhancer, which writes its settings: it cannot use the real ones.\n");
        return kFailed;
    }
    if (demo) {
        if (int refused = PrepareDemo()) return refused;
    } else if (!realSettings) {
        std::wstring why;
        if (!UsePrivateCurrentUser(kByHand, SayLine, &why)) {
            MessageBoxW(NULL, (why + L".\nThe example host runs with an HKEY_CURRENT_USER of its own, or with "
                                     L"--real-settings beside the real enhancer.").c_str(),
                        L"Example host", MB_OK | MB_ICONWARNING);
            return kNoPrivateKey;
        }
    }
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    if (!CreateMainWindow(instance)) {
        EndPrivateCurrentUser();
        return kFailed;
    }
    ShowWindow(mainWindow, demo ? SW_SHOWNOACTIVATE : show);

    if (demo) {
        SetTimer(mainWindow, kScriptTimer, 50, NULL);
    } else if (LoadPlugin(pluginPath)) {
        AddPluginButton();
    }

    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    ImageList_Destroy(images);
    if (demo) QuitStartedEnhancer();  // before its key goes
    EndPrivateCurrentUser();
    return demoFailed ? kFailed : kDone;
}
