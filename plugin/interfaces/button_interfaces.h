// The button's own interfaces and the host's, as the host application expects them.
// Slot order is the binary contract: never reorder, insert or remove a method.
// Declared at namespace scope with external linkage: the host implements IButtonSite and
// IButtonImageHost, so the compiler must not assume this module sees every implementation.
#pragma once

#include <windows.h>
#include <unknwn.h>

extern const IID IID_IToolButton;       // {EAD18540-AE33-11D1-A607-006097E57C78}
extern const IID IID_IToolButtonImage;  // {788064E4-77A0-4672-8D65-420AE3882969}
extern const IID IID_IButtonSite;       // {7C714080-AE3A-11D1-A607-006097E57C78}
extern const IID IID_IButtonImageHost;  // {E6C79740-4DD8-11D2-8057-00C04FEE3A97}

// All 16 bytes, never a prefix.
bool SameIid(REFIID left, REFIID right);

struct IToolButton : public IUnknown {
    virtual HBITMAP STDMETHODCALLTYPE GetBitmap() = 0;                              // slot 3
    virtual HRESULT STDMETHODCALLTYPE GetText(char* buffer, int bufferSize) = 0;    // slot 4
    virtual HRESULT STDMETHODCALLTYPE Activate(int buttonId, IUnknown* site,
                                               LONG ignored) = 0;                   // slot 5
    virtual HRESULT STDMETHODCALLTYPE Deactivate() = 0;                            // slot 6
    virtual BOOL STDMETHODCALLTYPE IsActive() = 0;                                 // slot 7
    virtual HRESULT STDMETHODCALLTYPE Init(IUnknown* host) = 0;                    // slot 8
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                 // slot 9
};

struct IToolButtonImage : public IUnknown {
    virtual HBITMAP STDMETHODCALLTYPE GetBitmapEx(LONG ignored) = 0;  // slot 3
    virtual LONG STDMETHODCALLTYPE GetExtra() = 0;                    // slot 4
};

// Implemented by the host. Results are ignored by this module.
struct IButtonSite : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ResetButton(int buttonId) = 0;  // slot 3
};

struct IButtonImageHost : public IUnknown {
    // `button` is passed without a reference; the host owns `bitmap` from here on.
    virtual HRESULT STDMETHODCALLTYPE SetButtonBitmap(HBITMAP bitmap,
                                                      IToolButton* button) = 0;  // slot 3
};
