#include "tv/channels/SetupProbe/setup_probe.h"

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/media/analog.h"
#include "platform/media/devices.h"
#include "platform/media/guids.h"
#include "platform/registry/registry.h"
#include "platform/text/cp932.h"

namespace kiso::setupprobe {
namespace {

using com::Failed;
using com::HRESULT;
using media::IBaseFilter;
using media::IPin;

// SetVideoCapture's boards, tried in this order.
constexpr std::array<const char*, 5> kProbedBoards = {
    "Conexant Capture",
    "TVFM 503 WDM Video Capture",
    "AVerMedia, AVerTV WDM Video Capture (7130)",
    "AVerMedia, AVerTV WDM Video Capture (7133)",
    "AVerMedia Hardware MPEG Card",
};

// GetVideoCapture's devices, tried in this order.
constexpr std::array<const char*, 3> kListedDevices = {
    "Quenby PCI Capture",
    "QX47120 PCI Capture",
    "QX47120 USB2.0 Capture",
};

constexpr std::string_view kCommonKey = "SOFTWARE\\Corvane\\KQ-Kiso\\Common";
constexpr std::string_view kKisoApiKey = "SOFTWARE\\Corvane\\KQ-Kiso\\KisoAPI";

// The first device of the category whose friendly name contains `part`,
// bound to its filter. S_FALSE when no device matches, the binding's
// failure when it cannot be bound.
HRESULT FindDevice(const com::Guid& category, std::string_view part, com::ComPtr<IBaseFilter>* filter) {
    for (const media::DeviceEntry& entry : media::EnumDevices(category)) {
        if (entry.friendly_name.find(part) == std::string::npos) continue;
        HRESULT hr = com::S_OK;
        *filter = media::BindDevice(entry, &hr);
        if (*filter) return com::S_OK;
        return Failed(hr) ? hr : com::E_FAIL;
    }
    return com::S_FALSE;
}

// The filter's first output pin of the pin category, and its name.
// S_FALSE when it has none.
HRESULT FindPinName(IBaseFilter* filter, const com::Guid& pin_category, com::ComPtr<IPin>* pin, std::string* name) {
    if (!filter || !pin || !name) return com::E_POINTER;
    const int count = filter->PinCount();
    for (int i = 0; i < count; ++i) {
        com::ComPtr<IPin> candidate;
        if (Failed(filter->GetPin(i, candidate.put()))) return com::E_FAIL;
        if (!candidate) continue;
        media::PinInfo info;
        if (Failed(candidate->QueryPinInfo(&info))) continue;
        com::ComPtr<IBaseFilter>::Adopt(info.filter);
        if (info.dir != media::PinDirection::Output) continue;
        com::Guid category{};
        if (!media::PinCategory(candidate.get(), &category) || category != pin_category) continue;
        *pin = candidate;
        *name = std::string(text::CutUtf8Bytes(info.name, kNameBufferBytes - 1));
        return com::S_OK;
    }
    return com::S_FALSE;
}

// The installation is present when "Model" can be read; its content is not
// used.
bool ModelReadable() {
    reg::Key key;
    if (reg::Key::Open(reg::Root::LocalMachine, kCommonKey, key) != reg::kOk) return false;
    reg::ValueType type{};
    std::vector<uint8_t> data;
    if (key.QueryValue("Model", type, data) != reg::kOk) return false;
    // It had to fit the 260-byte buffer, with a string's terminator.
    return data.size() + (type == reg::ValueType::String ? 1 : 0) <= kNameBufferBytes;
}

// Writes into the existing key; a missing key or a refused write is let be.
void WritePinName(const char* value, const std::string& pin) {
    reg::Key key;
    if (reg::Key::Open(reg::Root::LocalMachine, kKisoApiKey, key) != reg::kOk) return;
    (void)key.SetString(value, pin);
}

void CopyName(char* buffer, std::string_view name) {
    const std::string_view cut = text::CutUtf8Bytes(name, kNameBufferBytes - 1);
    std::memcpy(buffer, cut.data(), cut.size());
    buffer[cut.size()] = '\0';
}

}  // namespace

bool ProbeBoards(ProbedBoard* board) {
    for (const char* device : kProbedBoards) {
        com::ComPtr<IBaseFilter> filter;
        if (FindDevice(media::CLSID_VideoInputDeviceCategory, device, &filter) != com::S_OK) continue;
        com::ComPtr<IPin> capture, preview;
        std::string capture_name, preview_name;
        if (FindPinName(filter.get(), media::PIN_CATEGORY_CAPTURE, &capture, &capture_name) != com::S_OK) continue;
        if (FindPinName(filter.get(), media::PIN_CATEGORY_PREVIEW, &preview, &preview_name) != com::S_OK) continue;
        board->device = device;
        board->capture_pin = std::move(capture_name);
        board->preview_pin = std::move(preview_name);
        return true;
    }
    return false;
}

std::string FindListedDevice() {
    for (const char* device : kListedDevices) {
        com::ComPtr<IBaseFilter> filter;
        if (FindDevice(media::CLSID_VideoInputDeviceCategory, device, &filter) == com::S_OK) return device;
    }
    return {};
}

}  // namespace kiso::setupprobe

using namespace kiso::setupprobe;

KISO_CAPI int32_t SetVideoCapture(void*, void*, char* name) {
    if (!name) return kNullBuffer;
    name[0] = '\0';
    if (!ModelReadable()) return kNotInstalled;
    ProbedBoard board;
    if (!ProbeBoards(&board)) return kNoDevice;
    CopyName(name, board.device);
    WritePinName("VCap CapturePin", board.capture_pin);
    WritePinName("VCap PreviewPin", board.preview_pin);
    return kFound;
}

KISO_CAPI int32_t GetVideoCapture(void*, void*, char* name) {
    if (!name) return kNullBuffer;
    name[0] = '\0';
    if (!ModelReadable()) return kNotInstalled;
    const std::string device = FindListedDevice();
    if (device.empty()) return kNoDevice;
    CopyName(name, device);
    return kFound;
}
