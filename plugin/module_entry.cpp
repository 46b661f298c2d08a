// The module's entry and its one export.
#include "plugin/module_entry.h"

#include "controller/controller.h"
#include "plugin/enhancer_button.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) moduleState.moduleInstance = instance;
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE KVCreateInstance(IUnknown** out) {
    if (out == NULL) return E_POINTER;
    *out = NULL;
    EnhancerButton* button = new EnhancerButton;
    if (button == NULL) return E_OUTOFMEMORY;
    IToolButton* toolButton = button;
    toolButton->AddRef();
    *out = toolButton;
    return S_OK;
}
