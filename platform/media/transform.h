// Transform filters: one input, one output. TransformFilter copies each
// input sample into a new output sample through Transform; TransInPlace
// changes the sample it receives and passes it on.
#pragma once

#include <memory>
#include <string>

#include "platform/media/filter_base.h"

namespace kiso::media {

class TransformFilter : public BaseFilter {
public:
    class InputPin;
    class OutputPin;

protected:
    explicit TransformFilter(const Guid& clsid, std::string input_name = "In", std::string output_name = "Out");
    ~TransformFilter() override;

    virtual HRESULT CheckInputType(const MediaType& in) = 0;
    virtual HRESULT CheckTransform(const MediaType& in, const MediaType& out) = 0;
    // The output's preferred types; VFW_S_NO_MORE_ITEMS past the end.
    virtual HRESULT GetOutputType(int index, MediaType* out) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    virtual HRESULT Transform(IMediaSample*, IMediaSample*) { return com::E_UNEXPECTED; }
    // On the streaming thread, streaming lock held.
    virtual HRESULT Receive(IMediaSample* in);
    // What reaches the input besides samples; by default passed downstream.
    virtual HRESULT InputEndOfStream();
    virtual void InputBeginFlush();
    virtual void InputEndFlush();

    int Pins() override { return 2; }
    BasePin* PinAt(int i) override;
    InputPin& input();
    OutputPin& output();

private:
    std::unique_ptr<InputPin> input_;
    std::unique_ptr<OutputPin> output_;
};

class TransformFilter::InputPin final : public BaseInputPin {
public:
    InputPin(TransformFilter* f, std::string name) : BaseInputPin(f, std::move(name), PinDirection::Input), owner_(f) {}

protected:
    HRESULT CheckMediaType(const MediaType& t) override { return owner_->CheckInputType(t); }
    HRESULT OnReceive(IMediaSample* s) override { return owner_->Receive(s); }
    HRESULT OnEndOfStream() override;
    void OnBeginFlush() override;
    void OnEndFlush() override;
    void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
    TransformFilter* owner_;
};

class TransformFilter::OutputPin final : public BaseOutputPin {
public:
    OutputPin(TransformFilter* f, std::string name) : BaseOutputPin(f, std::move(name), PinDirection::Output), owner_(f) {}
    HRESULT GetMediaType(int index, MediaType* type) override;

protected:
    HRESULT CheckMediaType(const MediaType& t) override;
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* r) override {
        return owner_->DecideBufferSize(a, r);
    }

private:
    TransformFilter* owner_;
};

class TransInPlaceFilter : public TransformFilter {
protected:
    using TransformFilter::TransformFilter;
    virtual HRESULT TransformInPlace(IMediaSample* sample) = 0;
    // Output types are the input's; one buffer like the input's.
    HRESULT CheckTransform(const MediaType& in, const MediaType& out) override;
    HRESULT GetOutputType(int index, MediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    // Changes the sample and delivers it; a read-only sample is copied
    // into an output buffer first.
    HRESULT Receive(IMediaSample* in) override;
};

// Copies data, times, flags and media type of `in` into `out`; false when
// `out` is too small.
bool CopySample(IMediaSample* in, IMediaSample* out);

}  // namespace kiso::media
