// What the DirectShow engine reads from the registry (the device names and
// the recording qualities), the sound devices it offers as audio renderers,
// and the tray of the DVD drive through the DVD-VR service.
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "platform/dynlib/dynlib.h"
#include "platform/media/guids.h"
#include "platform/media/kiso_media.h"
#include "platform/mixer/mixer.h"
#include "platform/registry/registry.h"
#include "tv/api/dshow_engine.h"
#include "vr/vr_service.h"

namespace kiso::tvapi {

namespace {

constexpr const char* kDeviceNamesKey = "SOFTWARE\\Corvane\\KQ-Kiso\\KisoAPI";
constexpr const char* kStreamCfgKey = "SOFTWARE\\Corvane\\KQ-Kiso\\Common\\StreamCfg";
// A registry name holds at most 261 bytes with its end; a device name 260.
constexpr size_t kRegistryNameBytes = 260;
// A row of the recording qualities holds at most 256 bytes.
constexpr size_t kStreamCfgBytes = 255;
constexpr const char* kDirectSoundPrefix = "DirectSound: ";
// The last error CreateVRTask leaves when the service does not run.
constexpr int kServiceNotStarted = 1062;

// The string value cut to `limit` bytes; false when it is missing.
bool ReadEngineString(const reg::Key& key, const char* name, size_t limit, std::string* out) {
    std::string v;
    if (key.QueryString(name, v) != reg::kOk) return false;
    if (v.size() > limit) v.resize(limit);
    *out = v;
    return true;
}

}  // namespace

TVAPI_DEVICE_NAMES CDShowTVEngine::ReadDeviceNames() {
    TVAPI_DEVICE_NAMES names;
    reg::Key key;
    if (reg::Key::Open(reg::Root::LocalMachine, kDeviceNamesKey, key) != reg::kOk) return names;
    ReadEngineString(key, "TVTuner", kRegistryNameBytes, &names.tuner);
    ReadEngineString(key, "TVAudio", kRegistryNameBytes, &names.tvAudio);
    ReadEngineString(key, "CrossBar", kRegistryNameBytes, &names.crossbar);
    ReadEngineString(key, "VideoCapture", kRegistryNameBytes, &names.videoCapture);
    std::string card;
    if (ReadEngineString(key, "AudioCapture", kRegistryNameBytes, &card) && !card.empty()) {
        // "DirectSound: <card>", cut to the name's 260 characters.
        names.audioRenderer = kDirectSoundPrefix + card;
        if (names.audioRenderer.size() > kRegistryNameBytes) names.audioRenderer.resize(kRegistryNameBytes);
    }
    return names;
}

int32_t CDShowTVEngine::FindStreamCfg(TVAPI_STREAM_CFG* out, bool live, int32_t videoKbps) {
    *out = TVAPI_STREAM_CFG{};
    reg::Key key;
    if (reg::Key::Open(reg::Root::LocalMachine, kStreamCfgKey, key) != reg::kOk) return TVAPI_OK;
    static constexpr const char* kLiveRows[] = {"L_High", "L_Normal", "L_Economy"};
    static constexpr const char* kTimeShiftRows[] = {"T_High", "T_Normal", "T_Economy"};
    for (const char* row : live ? kLiveRows : kTimeShiftRows) {
        std::string text;
        if (!ReadEngineString(key, row, kStreamCfgBytes, &text)) continue;
        TVAPI_STREAM_CFG cfg;
        if (std::sscanf(text.c_str(), "%d,%d,%d,%d,%d", &cfg.width, &cfg.height, &cfg.videoKbps, &cfg.audioKbps,
                        &cfg.systemKbps) != 5)
            continue;
        if (cfg.videoKbps == videoKbps) {
            *out = cfg;
            break;
        }
    }
    return TVAPI_OK;
}

// Every sound device the mixer lists is offered in the audio renderer
// category as "DirectSound: <card>", so that a registered "AudioCapture"
// names a device the capture graph finds. Entries stay for the process.
void OfferSoundDevicesAsRenderers() {
    static std::mutex offered_mu;
    static std::set<std::string> offered;
    std::lock_guard hold(offered_mu);
    int32_t count = 0;
    mixer::AudioDevParam device{};
    if (mixer::EnumerateAudioDevice(&device, 0, &count) != mixer::kOk) return;
    for (int32_t i = 0; i < count; ++i) {
        if (mixer::EnumerateAudioDevice(&device, i, nullptr) != mixer::kOk) continue;
        std::string name = kDirectSoundPrefix + std::string(device.name);
        if (name.size() > kRegistryNameBytes) name.resize(kRegistryNameBytes);
        if (!offered.insert(name).second) continue;
        // The card is the entry's instance, so no other entry is replaced.
        const KisoRegFilter entry{media::CLSID_DSoundRender, name.c_str(), device.name, KISO_MERIT_PREFERRED, 0,
                                  nullptr};
        KisoMedia_RegisterFilter(&media::CLSID_AudioRendererCategory, &entry);
    }
}

int32_t CDShowTVEngine::EjectMedia() {
    std::lock_guard hold(mu_);
    if (dvdDriveIndex == -1) return TVAPI_E_EJECT;
    dynlib::Library client;  // freed again on every return
    decltype(&::CreateVRTask) create = nullptr;
    decltype(&::SendDVDVR) send = nullptr;
    decltype(&::CloseVRTask) close = nullptr;
    if (client.Open("VrClient.dll") != dynlib::Result::Ok || client.Function("CreateVRTask", create) != dynlib::Result::Ok ||
        client.Function("SendDVDVR", send) != dynlib::Result::Ok ||
        client.Function("CloseVRTask", close) != dynlib::Result::Ok)
        return TVAPI_E_VRCLIENT;
    EnsureVRHostRunning();
    errno = 0;
    VrTaskHandle task = create();
    if (!task) return errno == kServiceNotStarted ? TVAPI_E_VRSERVICE : TVAPI_E_VRCLIENT;
    int32_t drive = dvdDriveIndex;
    uint32_t state = 0;
    int32_t r = TVAPI_OK;
    if (send(task, vr::service::VRCMD_DISC_GET_MEDIA_STATE, &drive, sizeof drive, &state, sizeof state, nullptr) != 0) {
        r = TVAPI_E_EJECT;
    } else if (state <= 3) {
        // No medium: close the tray; a medium: open it.
        const uint32_t command = state == 0 ? vr::service::VRCMD_DISC_LOAD : vr::service::VRCMD_DISC_EJECT;
        if (send(task, command, &drive, sizeof drive, nullptr, 0, nullptr) != 0) r = TVAPI_E_EJECT;
    } else {
        r = TVAPI_E_EJECT;
    }
    if (close(task) != 0) return TVAPI_E_VRCLIENT;
    return r;
}

}  // namespace kiso::tvapi
