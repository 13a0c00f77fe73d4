// Pins that hand every call to their filter with their own number, so a
// filter with several inputs and outputs needs no pin classes of its own.
#pragma once

#include "platform/media/filter_base.h"

namespace kiso::media {

// The filter side of the two pin classes below. Only CheckPinType has to be written; the other
// calls have defaults, so a filter overrides just what its pins need. The int each call begins
// with is the number given to the pin's constructor.
class PinOwner {
public:
    virtual HRESULT CheckPinType(int pin, const MediaType& type) = 0;
    // The default ends the type list at index 0. VFW_S_NO_MORE_ITEMS is a success code, so callers
    // have to compare with S_OK rather than test for success.
    virtual HRESULT PinType(int, int, MediaType*) { return VFW_S_NO_MORE_ITEMS; }
    virtual HRESULT PinConnected(int, IPin*) { return com::S_OK; }
    virtual void PinDisconnected(int) {}
    // Inputs (streaming lock held).
    virtual HRESULT PinReceive(int, IMediaSample*) { return com::S_OK; }
    virtual HRESULT PinEndOfStream(int) { return com::S_OK; }
    virtual void PinFlush(int, bool) {}
    virtual void PinNewSegment(int, REFERENCE_TIME, REFERENCE_TIME, double) {}
    // Outputs.
    virtual HRESULT PinBufferSize(int, IMemAllocator*, ALLOCATOR_PROPERTIES*) { return com::E_NOTIMPL; }

protected:
    // Protected and not virtual: nobody can delete a filter through a PinOwner pointer.
    ~PinOwner() = default;
};

class OwnedInputPin final : public BaseInputPin {
public:
    OwnedInputPin(BaseFilter* f, PinOwner* owner, int number, std::string name)
        : BaseInputPin(f, std::move(name), PinDirection::Input), owner_(owner), number_(number) {}
    HRESULT GetMediaType(int i, MediaType* t) override { return owner_->PinType(number_, i, t); }

protected:
    HRESULT CheckMediaType(const MediaType& t) override { return owner_->CheckPinType(number_, t); }
    HRESULT CompleteConnect(IPin* p) override { return owner_->PinConnected(number_, p); }
    void BreakConnect() override { owner_->PinDisconnected(number_); }
    HRESULT OnReceive(IMediaSample* s) override { return owner_->PinReceive(number_, s); }
    HRESULT OnEndOfStream() override { return owner_->PinEndOfStream(number_); }
    // Both ends of a flush arrive in the one PinFlush, true at the start and false at the end.
    void OnBeginFlush() override { owner_->PinFlush(number_, true); }
    void OnEndFlush() override { owner_->PinFlush(number_, false); }
    void OnNewSegment(REFERENCE_TIME s, REFERENCE_TIME e, double r) override { owner_->PinNewSegment(number_, s, e, r); }

private:
    // Not owned and not counted; the owner has to outlive the pin.
    PinOwner* owner_;
    int number_;
};

class OwnedOutputPin final : public BaseOutputPin {
public:
    OwnedOutputPin(BaseFilter* f, PinOwner* owner, int number, std::string name)
        : BaseOutputPin(f, std::move(name), PinDirection::Output), owner_(owner), number_(number) {}
    HRESULT GetMediaType(int i, MediaType* t) override { return owner_->PinType(number_, i, t); }

protected:
    HRESULT CheckMediaType(const MediaType& t) override { return owner_->CheckPinType(number_, t); }
    // PinOwner's default answers E_NOTIMPL, so a filter with outputs has to override PinBufferSize
    // to agree on buffers.
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* r) override {
        return owner_->PinBufferSize(number_, a, r);
    }
    // The base class goes first, and its failure is returned without a call to PinConnected. The
    // owner therefore hears only of connections the base has completed.
    HRESULT CompleteConnect(IPin* p) override {
        HRESULT hr = BaseOutputPin::CompleteConnect(p);
        return com::Failed(hr) ? hr : owner_->PinConnected(number_, p);
    }
    // The base undoes its part first, so the owner is told after that work is over.
    void BreakConnect() override {
        BaseOutputPin::BreakConnect();
        owner_->PinDisconnected(number_);
    }

private:
    PinOwner* owner_;
    int number_;
};

// Sets a buffer count and size on an allocator, taking the larger of what
// was asked and what is needed.
inline HRESULT SetBuffers(IMemAllocator* a, ALLOCATOR_PROPERTIES* request, int32_t count, int32_t size) {
    // With 4 buffers of 1000 bytes requested, and 2 of 4096 needed, this asks for 4 of 4096.
    // Alignment 1 and prefix 0 are fixed; the request's own values for them are not used.
    ALLOCATOR_PROPERTIES want{std::max(request->cBuffers, count), std::max(request->cbBuffer, size), 1, 0}, got{};
    HRESULT hr = a->SetProperties(&want, &got);
    if (com::Failed(hr)) return hr;
    // Measured against the needed size, not the larger one asked for: with 4096 needed and 8192
    // requested, a grant of 4096 passes.
    return got.cbBuffer < size ? com::E_FAIL : com::S_OK;
}

}  // namespace kiso::media
