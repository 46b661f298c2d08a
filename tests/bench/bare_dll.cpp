// The yardstick for what loading TORNEVAL.dll costs a host: a DLL with nothing but an entry
// that returns TRUE and one export, importing the same three system DLLs, built the same way.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}

// Never called; it gives the image one import from each of the three.
extern "C" __declspec(dllexport) BOOL BareExport() {
    return GetProcessHeap() != NULL && FindWindowA(NULL, NULL) != NULL && RegCloseKey(NULL) == 0;
}
