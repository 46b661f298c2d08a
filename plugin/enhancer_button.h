// The button the host drives. One heap object with two interface tables: the object's own
// address is its IToolButton (and IUnknown identity); the second table is IToolButtonImage,
// whose IUnknown slots act on the whole object.
#pragma once

#include <stddef.h>

#include "plugin/interfaces/button_interfaces.h"

class EnhancerButton final : public IToolButton, public IToolButtonImage {
public:
    EnhancerButton() = default;
    EnhancerButton(const EnhancerButton&) = delete;
    EnhancerButton& operator=(const EnhancerButton&) = delete;

    // On the process heap, so the module pulls in no C++ runtime; null when out of memory.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* object) noexcept;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HBITMAP STDMETHODCALLTYPE GetBitmap() override;
    HRESULT STDMETHODCALLTYPE GetText(char* buffer, int bufferSize) override;
    HRESULT STDMETHODCALLTYPE Activate(int buttonId, IUnknown* site, LONG ignored) override;
    HRESULT STDMETHODCALLTYPE Deactivate() override;
    BOOL STDMETHODCALLTYPE IsActive() override;
    HRESULT STDMETHODCALLTYPE Init(IUnknown* host) override;
    HRESULT STDMETHODCALLTYPE Close() override;

    HBITMAP STDMETHODCALLTYPE GetBitmapEx(LONG ignored) override;
    LONG STDMETHODCALLTYPE GetExtra() override;

private:
    ~EnhancerButton() = default;
    void ReleaseHeldSites();

    LONG refCount = 0;
    IButtonSite* heldSite = NULL;  // one reference owned
};
