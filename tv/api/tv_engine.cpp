/*
 * Supplies the fallback behaviour of an engine, carries settings between engines, reads the
 * picture cut from the registry and starts the DVD-VR service on demand. An operation that an
 * engine does not override ends here with "not supported" and touches neither its arguments nor
 * the engine. On a switch, SaveSettings fills a record from the old engine and RestoreSettings
 * copies it into the new one. Service start goes from EnsureVRHostRunning through the paths built
 * by VRHostDaemon to EnsureDaemonRunning, which uses no engine state and so works before an engine
 * exists.
 */
#include "tv/api/tv_engine.h"

#include "platform/dynlib/dynlib.h"
#include "platform/home/home.h"
#include "platform/ipc/detached_start.h"
#include "platform/ipc/pid_file.h"
#include "platform/registry/registry.h"
#include "vr/vr_service.h"

namespace kiso::tvapi {

namespace {

constexpr int32_t kNotSupported = TVAPI_E_NOTSUPPORTED;
constexpr const char* kCommonKey = "SOFTWARE\\Corvane\\KQ-Kiso\\Common";

// Leaves the field as it was when the value is missing or is not a DWORD, so the caller has to put
// the default there first. The cast keeps the bits: a stored 0xFFFFFFFF is read as -1.
void ReadCut(const reg::Key& key, const char* name, int32_t& field) {
    uint32_t v = 0;
    if (key.QueryDword(name, v) == reg::kOk) field = static_cast<int32_t>(v);
}

}  // namespace

// These defaults leave output parameters unwritten, so a caller has to check the result before it
// uses a value such as *mode.
int32_t CTVEngine::SetInputMode(int32_t) { return kNotSupported; }
int32_t CTVEngine::GetInputMode(int32_t*) { return kNotSupported; }
int32_t CTVEngine::SetChannel(int32_t, int32_t) { return kNotSupported; }
int32_t CTVEngine::SetVoiceMode(int32_t) { return kNotSupported; }
int32_t CTVEngine::GetAvailableVoiceMode(int32_t*) { return kNotSupported; }
int32_t CTVEngine::SetVideoWindowPos(int32_t, int32_t, int32_t, int32_t) { return kNotSupported; }
int32_t CTVEngine::SetVisible(int32_t) { return kNotSupported; }
int32_t CTVEngine::GetDuration(int64_t*) { return kNotSupported; }
int32_t CTVEngine::GetStillPicture(uint8_t*, int32_t) { return kNotSupported; }
int32_t CTVEngine::GetPictureSize(int32_t*, int32_t*, int32_t*) { return kNotSupported; }
int32_t CTVEngine::InitTVCapture(TVAPI_HWND, int32_t, int32_t) { return kNotSupported; }
int32_t CTVEngine::StartPreview() { return kNotSupported; }
int32_t CTVEngine::StopPreview() { return kNotSupported; }
int32_t CTVEngine::StartCaptureToHDD(const char*, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return kNotSupported;
}
int32_t CTVEngine::StopCaptureToHDD(int32_t, int32_t) { return kNotSupported; }
int32_t CTVEngine::SetVideoProperty(int32_t, int32_t) { return kNotSupported; }
int32_t CTVEngine::GetVideoProperty(int32_t, int32_t*) { return kNotSupported; }
int32_t CTVEngine::GetVideoPropertyRange(int32_t, TVAPI_PROPERTY_RANGE*) { return kNotSupported; }
int32_t CTVEngine::GetMediaRemain(int32_t*, int32_t*) { return kNotSupported; }
int32_t CTVEngine::EjectMedia() { return kNotSupported; }
int32_t CTVEngine::SetRecInfo(int32_t, const TVAPI_REC_INFO*) { return kNotSupported; }
int32_t CTVEngine::SetEffect(int32_t, int32_t, int32_t) { return kNotSupported; }
int32_t CTVEngine::SetRecQuality(int32_t) { return kNotSupported; }
int32_t CTVEngine::AutoTuningEx(TVAPI_CONTEXT, int32_t*, int32_t*, int32_t, TVAPI_HWND, uint32_t, TVAPI_HANDLE*,
                                int32_t) {
    return kNotSupported;
}
int32_t CTVEngine::SetOwnerWindow(TVAPI_HWND) { return kNotSupported; }
int32_t CTVEngine::SetPlayingPosition(uint32_t, int32_t, int32_t, int32_t) { return kNotSupported; }
int32_t CTVEngine::GetPlayingPosition(int64_t*) { return kNotSupported; }
int32_t CTVEngine::SetPlayingSpeed(int32_t) { return kNotSupported; }
int32_t CTVEngine::GetPlayingSpeed(int32_t*) { return kNotSupported; }
int32_t CTVEngine::GetSurfStillPicture(uint8_t*, int32_t) { return kNotSupported; }
int32_t CTVEngine::CloseTVCapture() { return kNotSupported; }
int32_t CTVEngine::PausePreview() { return kNotSupported; }
int32_t CTVEngine::InitFilePlay(const char*, TVAPI_HWND, int32_t) { return kNotSupported; }
int32_t CTVEngine::CloseFilePlay() { return kNotSupported; }
int32_t CTVEngine::StartFilePlay() { return kNotSupported; }
int32_t CTVEngine::PauseFilePlay() { return kNotSupported; }
int32_t CTVEngine::StopFilePlay() { return kNotSupported; }
int32_t CTVEngine::InitTVSurf(TVAPI_SURF_FORMAT*) { return kNotSupported; }
int32_t CTVEngine::CloseTVSurf() { return kNotSupported; }
int32_t CTVEngine::StartTVSurf() { return kNotSupported; }
int32_t CTVEngine::StopTVSurf() { return kNotSupported; }
int32_t CTVEngine::InitTimeShiftPlay(const char*, TVAPI_HWND, int32_t) { return kNotSupported; }
int32_t CTVEngine::CloseTimeShiftPlay() { return kNotSupported; }
int32_t CTVEngine::StartTimeShiftPlay() { return kNotSupported; }
int32_t CTVEngine::PauseTimeShiftPlay() { return kNotSupported; }
int32_t CTVEngine::StopTimeShiftPlay() { return kNotSupported; }
int32_t CTVEngine::InitTimeShiftRecord(const char*, int32_t, int32_t, int32_t, int32_t) { return kNotSupported; }
int32_t CTVEngine::CloseTimeShiftRecord(int32_t, int32_t) { return kNotSupported; }
int32_t CTVEngine::StartTimeShiftRecord() { return kNotSupported; }
int32_t CTVEngine::StopTimeShiftRecord() { return kNotSupported; }
int32_t CTVEngine::LoadFrequencyTable(const char*) { return kNotSupported; }
int32_t CTVEngine::SaveFrequencyTable(const char*) { return kNotSupported; }
int32_t CTVEngine::ResetFrequencyTable() { return kNotSupported; }
int32_t CTVEngine::SetChannelFrequecy(int32_t, int32_t, int32_t) { return kNotSupported; }
int32_t CTVEngine::GetChannelFrequecy(int32_t, int32_t, int32_t*) { return kNotSupported; }
int32_t CTVEngine::GetDefaultChannelFrequecy(int32_t, int32_t, int32_t*) { return kNotSupported; }
int32_t CTVEngine::Mute(int32_t) { return kNotSupported; }
int32_t CTVEngine::QueryYCSeparation(int32_t*) { return kNotSupported; }

// Works on the base fields alone and sends nothing to a device. messageWindow and engineType stay
// out of the record, because they belong to the one engine object and would be wrong in its
// successor.
int32_t CTVEngine::SaveSettings(KeptSettings* out) const {
    if (!out) return TVAPI_E_NOOUTPUT;
    *out = KeptSettings{initWindow,
                        ownerWindow,
                        notifyWindow,
                        notifyMessage,
                        videoX,
                        videoY,
                        videoWidth,
                        videoHeight,
                        effect1,
                        effect2,
                        effect3,
                        {videoProperty[0], videoProperty[1], videoProperty[2], videoProperty[3]},
                        channel,
                        inputMode,
                        voiceModeStereo,
                        voiceModeBilingual,
                        dvdDriveIndex};
    return TVAPI_OK;
}

// Assigns the fields directly and calls no virtual setter, so a restored channel or window
// position is only remembered here; putting it into effect is a separate step. A field added to
// KeptSettings has to be added both here and in SaveSettings, or it is lost on a switch.
int32_t CTVEngine::RestoreSettings(const KeptSettings* in) {
    if (!in) return TVAPI_E_NOOUTPUT;
    initWindow = in->initWindow;
    ownerWindow = in->ownerWindow;
    notifyWindow = in->notifyWindow;
    notifyMessage = in->notifyMessage;
    videoX = in->videoX;
    videoY = in->videoY;
    videoWidth = in->videoWidth;
    videoHeight = in->videoHeight;
    effect1 = in->effect1;
    effect2 = in->effect2;
    effect3 = in->effect3;
    for (int i = 0; i < 4; ++i) videoProperty[i] = in->videoProperty[i];
    channel = in->channel;
    inputMode = in->inputMode;
    voiceModeStereo = in->voiceModeStereo;
    voiceModeBilingual = in->voiceModeBilingual;
    dvdDriveIndex = in->dvdDriveIndex;
    return TVAPI_OK;
}

// The record gets its defaults before the registry is opened, so a missing key still gives a
// complete record and success. With only PIXEL_CUT_SRC_LEFT set to 4, the result is baseTopCut 8,
// left 4 and zero for the rest.
int32_t CTVEngine::ReadPixelCut(PixelCut* out) {
    if (!out) return TVAPI_E_NOOUTPUT;
    *out = PixelCut{8, 0, 0, 0, 0, 0, 0};
    reg::Key key;
    if (reg::Key::Open(reg::Root::LocalMachine, kCommonKey, key) != reg::kOk) return TVAPI_OK;
    ReadCut(key, "PIXEL_CUT_SRC", out->baseTopCut);
    ReadCut(key, "PIXEL_CUT_SRC_LEFT", out->left);
    ReadCut(key, "PIXEL_CUT_SRC_TOP", out->top);
    ReadCut(key, "PIXEL_CUT_SRC_RIGHT", out->right);
    ReadCut(key, "PIXEL_CUT_SRC_BOTTOM", out->bottom);
    ReadCut(key, "PIXEL_CUT_SRC_PERCENTAGE_W", out->percentWidth);
    ReadCut(key, "PIXEL_CUT_SRC_PERCENTAGE_H", out->percentHeight);
    return TVAPI_OK;
}

int32_t CTVEngine::EnsureVRHostRunning() { return EnsureDaemonRunning(VRHostDaemon()); }

DaemonStart VRHostDaemon() {
    DaemonStart d;
    // The address of this function lets ModuleDir find the folder of the library that holds it,
    // which can differ from the folder of the program that loaded the library.
    d.program = dynlib::ModuleDir(reinterpret_cast<const void*>(&VRHostDaemon)) + "/VRHost";
    // The names come from the service's own header, so both sides agree on the files in the
    // runtime folder.
    d.pidFile = home::RunDir() + "/" + vr::service::kPidFile;
    d.socket = home::RunDir() + "/" + vr::service::kCommandSocket;
    return d;
}

// Looks for a running daemon first, then prepares the folder, starts the program and waits. Each
// step that fails ends the call with 0.
int32_t EnsureDaemonRunning(const DaemonStart& daemon) {
    // A held pid file is enough here; the socket is not tried. A caller that gets 1 by this way
    // may still find a daemon that is not yet answering.
    if (ipc::PidFile::IsHeld(daemon.pidFile)) return 1;
    // The folder has to exist before the start, because the DVD-VR daemon's pid file and socket
    // are looked for inside it.
    if (!home::MakeDirs(home::RunDir())) return 0;
    if (!ipc::StartDetached(daemon.program, daemon.args)) return 0;
    // A start that succeeds only means the program was launched. Waiting for the socket as well as
    // the pid file covers the time between the daemon taking its pid file and serving commands.
    // With the defaults of 10 looks and 500 ms between them, the wait lasts about five seconds at
    // most.
    bool up = ipc::WaitUntil(
        [&] { return ipc::PidFile::IsHeld(daemon.pidFile) && ipc::SocketAnswers(daemon.socket); },
        daemon.looks, daemon.interval);
    // 0 means not ready in time. The started program is not stopped, so it may still come up
    // later.
    return up ? 1 : 0;
}

}  // namespace kiso::tvapi
