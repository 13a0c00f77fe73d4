// The host filter of a filter module (SoundFilterA.so, SoundFilterB.so): a
// media filter whose pins, media types, buffers and deliveries are its own
// while the module, loaded from the host's folder, carries the logic. The
// module calls back through the host library's fourteen exports, which
// reach the live filter through DstHostFilter::Current(); a module's state
// is process-wide, so one filter per host lives at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codecs/FilterShared/dst_module_exports.h"
#include "codecs/dst_filter.h"
#include "platform/dynlib/dynlib.h"
#include "platform/media/filter_base.h"
#include "platform/media/filter_pins.h"

namespace kiso::dst {

using media::ComPtr;
using media::HRESULT;

// What tells one host from the other.
struct DstHostConfig {
    Guid clsid;
    const char* module_file;
    Guid output_property_set;
};

class DstHostFilter final : public media::BaseFilter, public media::PinOwner {
public:
    // Loads the module beside the host library and opens it; E_FAIL when
    // the module is missing or another filter of this host lives.
    static HRESULT Create(const DstHostConfig& config, const Guid* iid, void** out);
    static DstHostFilter* Current();

    // Host callbacks (called from inside the module's exports).
    int32_t AddPin(const char16_t* name, bool output);
    int32_t CurrentMediaType(int32_t pin, uint8_t* buffer, int32_t size);
    int32_t ChangeMediaType(int32_t pin, const uint8_t* type, int32_t size);
    int32_t GetDeliveryBuffer(int32_t pin, uint8_t** buffer, int32_t* size);
    int32_t Deliver(int32_t pin, uint8_t* buffer, int32_t count, const SampleProperties* props);
    int32_t ReleaseDeliveryBuffer(int32_t pin, uint8_t* buffer);
    int32_t Notify(int32_t code, intptr_t param1, intptr_t param2);

    // Pins.
    HRESULT CheckPinType(int pin, const media::MediaType& type) override;
    HRESULT PinType(int pin, int index, media::MediaType* type) override;
    HRESULT PinConnected(int pin, media::IPin*) override;
    void PinDisconnected(int pin) override;
    HRESULT PinReceive(int pin, media::IMediaSample* sample) override;
    HRESULT PinEndOfStream(int pin) override;
    void PinFlush(int pin, bool begin) override;
    HRESULT PinBufferSize(int pin, media::IMemAllocator* allocator, media::ALLOCATOR_PROPERTIES* request) override;

protected:
    int Pins() override { return static_cast<int>(pins_.size()); }
    media::BasePin* PinAt(int index) override;
    void OnStateChanged(media::FilterState state) override;

public:
    // Through Create only.
    DstHostFilter(const DstHostConfig& config, dynlib::Library module, const DstModuleExports& exports);

private:
    ~DstHostFilter() override;
    bool IsOutput(int pin) const;
    media::BaseOutputPin* Output(int pin);
    // With calls_ held: offers the samples the module refused again, in
    // order, as long as it takes some; ends an input once its samples went.
    HRESULT OfferWaiting();
    void DropWaiting();
    void EndInput(int pin);
    void AddPropertyHandlers(const Guid& set, uint32_t id, int32_t pin, PropertySetHost& target);

    DstHostConfig config_;
    dynlib::Library module_;
    DstModuleExports exports_;
    std::recursive_mutex calls_;  // the module takes one call at a time
    std::vector<std::unique_ptr<media::BasePin>> pins_;
    std::vector<bool> outputs_;
    std::vector<bool> ended_;
    std::vector<std::deque<ComPtr<media::IMediaSample>>> waiting_;  // refused by the module, by input
    std::vector<bool> end_waiting_;                                  // the end follows the waiting samples
    std::map<uint8_t*, ComPtr<media::IMediaSample>> buffers_;  // handed to the module
    std::unique_ptr<media::MediaType> pending_type_;            // for the next sample
    bool started_ = false;
};

}  // namespace kiso::dst
