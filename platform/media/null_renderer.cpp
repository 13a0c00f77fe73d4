// The null renderer: takes any type and counts what it is given.
#include <atomic>

#include "platform/com/factory.h"
#include "platform/media/formats.h"
#include "platform/media/reference_filters.h"
#include "platform/media/reference_filters_internal.h"
#include "platform/media/renderer.h"

namespace kiso::media {
namespace {

using namespace com;

class NullRenderer final : public BaseRenderer, public IRenderCounts {
public:
    NullRenderer() : BaseRenderer(CLSID_NullRenderer) {}
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseRenderer::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseRenderer::AddRef(); }
    uint32_t Release() override { return BaseRenderer::Release(); }

    int64_t SamplesRendered() override { return samples_.load(); }
    int64_t AudioFramesRendered() override { return audio_frames_.load(); }

protected:
    bool QueryExtra(const Guid& iid, void** out) override {
        return BaseRenderer::QueryExtra(iid, out) || Offer<IRenderCounts>(iid, this, out);
    }
    HRESULT CheckMediaType(const MediaType&) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample* s) override {
        samples_.fetch_add(1);
        const MediaType& t = input().media_type();
        WAVEFORMATEX w;
        if (t.majortype == MEDIATYPE_Audio && t.subtype == MEDIASUBTYPE_PCM && Read(t.format, &w) && w.nBlockAlign > 0)
            audio_frames_.fetch_add(s->GetActualDataLength() / w.nBlockAlign);
        return S_OK;
    }

private:
    std::atomic<int64_t> samples_{0}, audio_frames_{0};
};

}  // namespace

int32_t CreateNullRenderer(const Guid* iid, void** out) { return com::CreateOf<NullRenderer>(iid, out); }

}  // namespace kiso::media
