// A host object for tests: answers IButtonSite and/or IButtonImageHost as told, counts its own
// references (it is owned by the test, never freed by a Release), and records every call.
#pragma once

#include <functional>
#include <vector>

#include "plugin/interfaces/button_interfaces.h"

class FakeHost final : public IButtonSite, public IButtonImageHost {
public:
    FakeHost(bool answersSite, bool answersImageHost)
        : answersSite_(answersSite), answersImageHost_(answersImageHost) {}
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    IUnknown* Unknown() { return static_cast<IButtonSite*>(this); }
    bool answersSite() const { return answersSite_; }
    bool answersImageHost() const { return answersImageHost_; }

    struct Push {
        HBITMAP bitmap;
        IToolButton* button;
    };
    enum class Call { QuerySite, QueryImageHost, QueryOther, Reset, SetBitmap, Release };

    // References beyond the test's own one; negative means over-released.
    LONG extraRefs() const { return refs_; }
    const std::vector<int>& resets() const { return resets_; }
    const std::vector<Push>& pushes() const { return pushes_; }
    const std::vector<Call>& calls() const { return calls_; }
    int queries(Call which) const {
        int n = 0;
        for (Call c : calls_) n += c == which;
        return n;
    }
    void clearCalls() { calls_.clear(); }
    void clearRecords() {
        calls_.clear();
        resets_.clear();
        pushes_.clear();
    }

    // Run inside the host's callbacks, to call back into the button.
    std::function<void()> onReset;
    std::function<void()> onSetBitmap;
    std::function<void(REFIID)> onQuery;
    std::function<void()> onRelease;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (onQuery) onQuery(iid);
        *out = nullptr;
        if (SameIid(iid, IID_IButtonSite)) {
            calls_.push_back(Call::QuerySite);
            if (!answersSite_) return E_NOINTERFACE;
            *out = static_cast<IButtonSite*>(this);
        } else if (SameIid(iid, IID_IButtonImageHost)) {
            calls_.push_back(Call::QueryImageHost);
            if (!answersImageHost_) return E_NOINTERFACE;
            *out = static_cast<IButtonImageHost*>(this);
        } else if (SameIid(iid, IID_IUnknown)) {
            *out = Unknown();
        } else {
            calls_.push_back(Call::QueryOther);
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_ + 1); }
    ULONG STDMETHODCALLTYPE Release() override {
        calls_.push_back(Call::Release);
        ULONG remaining = static_cast<ULONG>(--refs_ + 1);
        if (onRelease) onRelease();
        return remaining;
    }
    HRESULT STDMETHODCALLTYPE ResetButton(int buttonId) override {
        calls_.push_back(Call::Reset);
        resets_.push_back(buttonId);
        if (onReset) onReset();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetButtonBitmap(HBITMAP bitmap, IToolButton* button) override {
        calls_.push_back(Call::SetBitmap);
        pushes_.push_back({bitmap, button});
        if (onSetBitmap) onSetBitmap();
        return S_OK;
    }

private:
    bool answersSite_;
    bool answersImageHost_;
    LONG refs_ = 0;
    std::vector<int> resets_;
    std::vector<Push> pushes_;
    std::vector<Call> calls_;
};
