// The module's entry points, for the native tests that call them directly; a host finds
// KVCreateInstance with GetProcAddress.
#pragma once

#include <windows.h>
#include <unknwn.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
extern "C" HRESULT STDAPICALLTYPE KVCreateInstance(IUnknown** out);
