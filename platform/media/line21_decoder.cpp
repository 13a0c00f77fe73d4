// The line-21 caption decoder: takes a DVD decoder's caption packets and
// shows nothing (captions are not drawn on this platform).
#include "platform/com/factory.h"
#include "platform/media/filter_pins.h"
#include "platform/media/guids.h"
#include "platform/media/overlay_mixer.h"
#include "platform/media/reference_filters_internal.h"

namespace kiso::media {
namespace {

using namespace com;

// Only the pin list, the type checks and the buffer sizes are supplied here; no override takes a
// sample, so nothing in this class reads the caption bytes.
class Line21Decoder final : public BaseFilter, public PinOwner {
public:
    Line21Decoder()
        : BaseFilter(CLSID_Line21Decoder), in_(this, this, 0, "Line21 In"), out_(this, this, 1, "Line21 Out") {}
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    // Only the major type is compared, so each pin takes any subtype and format block under it.
    HRESULT CheckPinType(int pin, const MediaType& t) override {
        if (pin == 0) return t.majortype == MEDIATYPE_AUXLine21Data ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        return t.majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The pin index is ignored: the same buffer request is made whichever pin asks.
    HRESULT PinBufferSize(int, IMemAllocator* a, ALLOCATOR_PROPERTIES* r) override { return SetBuffers(a, r, 1, 2); }

protected:
    int Pins() override { return 2; }
    // Any index but 0 gives the output pin, so callers must stay below Pins(). The cast gives both
    // arms one pointer type.
    BasePin* PinAt(int i) override { return i == 0 ? static_cast<BasePin*>(&in_) : &out_; }

private:
    OwnedInputPin in_;
    OwnedOutputPin out_;
};

}  // namespace

int32_t CreateLine21Decoder(const Guid* iid, void** out) { return com::CreateOf<Line21Decoder>(iid, out); }

}  // namespace kiso::media
