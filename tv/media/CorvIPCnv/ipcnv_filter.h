// The interlace-to-progressive filter "Corvane IPCnv": a transform filter
// with the pins "XForm In" and "XForm Out" around CIPCnvCore. Besides the
// filter it answers the sample-grabbing interface (the snapshot the TV
// engine reads as a still picture), the black start frames and the
// conversion switch.
#pragma once

#include <cstdint>

#include "platform/com/class_factory.h"
#include "platform/media/transform.h"
#include "tv/media/CorvIPCnv/ipcnv_core.h"
#include "tv/tv_filter_interfaces.h"

namespace kiso::ipcnv {

inline constexpr com::Guid CLSID_CorvaneIPCnv = com::MakeGuid("4E95A2D4-E2FC-4440-9A76-11E5BCFEE01D");
inline constexpr const char* kIPCnvName = "Corvane IPCnv";
inline constexpr uint32_t kIPCnvMerit = 0x200000;

class IIPCnvBlackFrames : public com::IUnknown {
public:
    static constexpr com::Guid kIid = com::MakeGuid("30DE7923-0CB1-4E76-9A3F-0A7461D1B8E1");
    // Pictures blacked out after each start of streaming; negative: E_INVALIDARG.
    virtual com::HRESULT SetBlackFrameCount(int32_t count) = 0;
};

class CIPCnvFilter final : public media::TransformFilter,
                           public tvapi::ISampleGrabber,
                           public IIPCnvBlackFrames,
                           public tvapi::IIPCnvEnable {
public:
    CIPCnvFilter();

    com::HRESULT QueryInterface(const com::Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    // Leaving the stopped state starts the stream; a picture the filter
    // cannot take keeps the graph from running.
    com::HRESULT Pause() override;

    com::HRESULT SetBufferSamples(int32_t on) override;
    com::HRESULT GetCurrentBuffer(int32_t* size, uint8_t* buffer) override;
    com::HRESULT SetBlackFrameCount(int32_t count) override { return core_.SetBlackFrameCount(count); }
    com::HRESULT SetEnable(int32_t on) override { return core_.SetEnable(on); }

protected:
    ~CIPCnvFilter() override;

    com::HRESULT CheckInputType(const media::MediaType& in) override;
    com::HRESULT CheckTransform(const media::MediaType&, const media::MediaType&) override { return com::S_OK; }
    com::HRESULT GetOutputType(int index, media::MediaType* out) override;
    com::HRESULT DecideBufferSize(media::IMemAllocator* allocator, media::ALLOCATOR_PROPERTIES* request) override;
    com::HRESULT Transform(media::IMediaSample* in, media::IMediaSample* out) override;
    void OnStateChanged(media::FilterState state) override;
    bool QueryExtra(const com::Guid& iid, void** out) override;

private:
    // Hands the input connection's picture format to the core.
    void SyncConnection();

    CIPCnvCore core_;
};

// The live filters and server locks of the filter's library.
com::ServerCounts& IPCnvServerCounts();
// The class's creator for the class tables.
int32_t CreateIPCnvFilter(const com::Guid* iid, void** out);

}  // namespace kiso::ipcnv
