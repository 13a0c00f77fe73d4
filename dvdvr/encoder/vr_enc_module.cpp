/*
 * Drives a capture board as an encoder: LoadEncoder builds the filters in the caller's graph and
 * hands out the stream pin, InitializeEncoder sends the stored settings to the board, and
 * StartEncoder and StopEncoder switch between the Initialised and Encoding states. Initialize
 * binds and starts the board library. The state decides where a setting goes: some setters only
 * store values for InitializeEncoder, while channel, volume, colour and option setters also reach
 * the board once the filters are loaded. Calls to the board go through the layer, and failures are
 * traced with a step number that tells which call failed.
 */
#include "dvdvr/encoder/vr_enc_module.h"

#include <thread>

#include "dvdvr/encoder/channel_tables.h"
#include "platform/board/capture_filters.h"
#include "platform/com/factory.h"
#include "platform/dynlib/dynlib.h"
#include "platform/media/guids.h"

namespace kiso::vr {

using com::E_FAIL;
using com::E_INVALIDARG;
using com::E_POINTER;
using com::Failed;
using com::S_OK;
using media::PinDirection;

namespace {

constexpr uint32_t kNtscCode = 2, kPalCode = 16;
constexpr uint32_t kNtscLines = 480, kPalLines = 576;
// Stream type 2 of the board (encoder value 4), closed GOPs of 15 pictures
// with reference pictures every 3.
constexpr uint32_t kBoardStreamType = 4;
// Three values packed in one word, 0x10F02: the closed flag at bit 16, the 15 pictures from bit 8,
// and in the low byte the 2 pictures between references.
constexpr uint32_t kBoardGop = 1u << 16 | 15u << 8 | 2u;
constexpr uint32_t kBoardAudioRate = 48000;
constexpr uint32_t kBoardAudioStereo = 1;
// The received sound in the answer flags.
constexpr uint32_t kSoundStereoFlag = 0, kSoundMonoFlag = 256, kSoundBilingualFlag = 512;
// Lies below the sound flags, so both fit in one flags word: a mono cable channel gives 256 | 1 =
// 257.
constexpr uint32_t kCableFlag = 1;

uint32_t StateValue(BoardEncoderState s) { return static_cast<uint32_t>(s); }

}  // namespace

com::ServerCounts& BoardCaptureCounts() {
    // Two atomics, trivially destroyed: safe at any point of an exit.
    static com::ServerCounts counts;
    return counts;
}

// The count is raised for as long as the object lives; the destructor gives it back as its last
// step, after the library, the sink and the filters are released.
VREncModule::VREncModule() { BoardCaptureCounts().AddObject(); }

VREncModule::~VREncModule() {
    // Free has to be called while the binding still exists, so it comes before the reset. A
    // binding is kept only after HWInit has returned 0, so Free is not called for a board that
    // failed to start.
    if (aver_) aver_->Call(aver_->fn().Free, kAverZeroFail);
    aver_.reset();
    sink_.reset();
    filters_ = BoardFilters{};
    BoardCaptureCounts().ReleaseObject();
}

HRESULT VREncModule::QueryInterface(const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown is answered through the IVREncoder base, so both requests lead to the same
    // interface pointer, as COM identity needs.
    if (com::Offer<IVREncoder>(iid, this, out) || com::Offer<com::IUnknown>(iid, static_cast<IVREncoder*>(this), out))
        return S_OK;
    return com::E_NOINTERFACE;
}

uint32_t VREncModule::Release() {
    // The count is kept in a local because the members are gone after the delete.
    const uint32_t left = refs_.Drop();
    if (left == 0) delete this;
    return left;
}

// Traces the failure and returns the code unchanged, so a caller can write it as its return
// statement. Step numbers are counted within the named operation.
HRESULT VREncModule::Fail(const char* op, int step, HRESULT hr) const {
    trace_.Line("ERROR ---> %s()  step=%d  hr=0x%x", op, step, static_cast<unsigned>(hr));
    return hr;
}

// ---- set-up ----

HRESULT VREncModule::Initialize(uint32_t, const char* keyPath, IEncoderEventSink* sink) {
    trace_.Line("Initialize RegKey:%s, Notify:%08x", keyPath ? keyPath : "",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(sink)));
    // The sink is replaced on each call, also when the board is already started and the rest is
    // skipped; a null sink drops the old one.
    sink_ = sink;
    if (aver_) return S_OK;
    // A folder set beforehand wins; otherwise the library is looked for beside the module that
    // holds CreateBoardEncoder, whose address serves only to find that module.
    const std::string folder = !library_folder_.empty()
                                   ? library_folder_
                                   : dynlib::ModuleDir(reinterpret_cast<const void*>(&CreateBoardEncoder));
    aver_ = AverBinding::Create(folder);
    if (!aver_) {
        trace_.Line("ERROR ---> Initialize() step=%d ret=%d", 1, -1);
        return E_FAIL;
    }
    const int ret = aver_->Call(aver_->fn().HWInit, kAverZeroFail);
    if (ret != 0) {
        trace_.Line("ERROR ---> Initialize() step=%d ret=%d", 1, ret);
        // Without the board started, a later Initialize tries again.
        aver_.reset();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT VREncModule::LoadEncoder(media::IGraphBuilder* graph, media::IPin** first, media::IPin** second,
                                 uint32_t* outputType) {
    // The Add, Find and Connect helpers below take no graph argument, so the member must be set
    // before they run. Each way out clears it again, the failures through the lambda.
    graph_ = graph;  // kept for the call
    const auto fail = [this](int step, HRESULT hr) {
        graph_.reset();
        // A step can fail with a success code, for example when a search succeeds but yields no
        // filter. Such a code is turned into E_FAIL, so the caller never sees success for a failed
        // load.
        return Fail("LoadEncoder", step, Failed(hr) ? hr : E_FAIL);
    };
    HRESULT hr = S_OK;
    auto builder = com::CreateInstance<media::ICaptureGraphBuilder2>(media::CLSID_CaptureGraphBuilder2, &hr);
    if (!builder) return fail(1, hr);
    if (!graph_) return fail(2, E_POINTER);
    if (Failed(hr = builder->SetFiltergraph(graph))) return fail(2, hr);
    hr = AddFilterFromCategory(media::CLSID_VideoInputDeviceCategory, board::kCaptureDeviceName,
                               board::kCaptureDeviceName, &filters_.device);
    if (Failed(hr) || !filters_.device) return fail(3, hr);
    // The capture builder's search also brings the filters upstream of the device into the graph.
    // The lookup of the tuner by name further down therefore has to come after these searches.
    hr = builder->FindInterface(&media::PIN_CATEGORY_CAPTURE, &media::MEDIATYPE_Video, filters_.device.get(),
                                media::IAMCrossbar::kIid, filters_.crossbar.put_void());
    if (Failed(hr) || !filters_.crossbar) return fail(4, hr);
    hr = builder->FindInterface(&media::PIN_CATEGORY_CAPTURE, &media::MEDIATYPE_Video, filters_.device.get(),
                                media::IAMTVAudio::kIid, filters_.tv_audio.put_void());
    if (Failed(hr) || !filters_.tv_audio) return fail(5, hr);
    hr = FindFilterByName(board::kTunerName, &filters_.tuner);
    if (Failed(hr) || !filters_.tuner) return fail(6, hr);
    hr = AddFilterByRegisteredName(board::kStreamFilterName, &filters_.stream_filter);
    // Stricter than a Failed test: a success code other than S_OK is refused too, and reaches the
    // caller as E_FAIL. The VBI decoder is held to the same rule.
    if (hr != S_OK || !filters_.stream_filter) return fail(7, hr);
    hr = ConnectByPinNames(filters_.device.get(), "Transport Out", filters_.stream_filter.get(), "Input",
                           com::GUID_NULL, com::GUID_NULL);
    if (Failed(hr)) return fail(8, hr);
    ComPtr<media::IPin> stream_out = FindPinByName(filters_.stream_filter.get(), "Stream Out", PinDirection::Output);
    if (!stream_out) return fail(8, com::VFW_E_NOT_FOUND);
    hr = AddFilterByRegisteredName(board::kVbiDecoderName, &filters_.vbi_decoder);
    if (hr != S_OK || !filters_.vbi_decoder) return fail(9, hr);
    hr = ConnectByPinNames(filters_.device.get(), "VBI", filters_.vbi_decoder.get(), "Input", com::GUID_NULL,
                           com::GUID_NULL);
    if (Failed(hr)) return fail(10, hr);
    // The pin's reference passes to the caller, who must release it. When no place for it is
    // given, the smart pointer releases it on return.
    if (first) *first = stream_out.detach();
    if (second) *second = nullptr;
    if (outputType) *outputType = kOutputType;
    // Reached only after every filter is in place, so a failed load does not move the state to
    // Loaded. Filters found before the failure stay in filters_ until ReleaseGraph or the
    // destructor clears them.
    state_ = BoardEncoderState::Loaded;
    graph_.reset();
    return S_OK;
}

HRESULT VREncModule::GraphConnected(media::IGraphBuilder*) { return S_OK; }

HRESULT VREncModule::ReleaseGraph(media::IGraphBuilder* graph) {
    graph_ = graph;
    if (graph_) {
        // The list holds plain pointers that are valid only while filters_ keeps its references,
        // so the members are cleared after the loop. With a null graph the loop is skipped and
        // only the references are dropped.
        for (media::IBaseFilter* f : {filters_.vbi_decoder.get(), filters_.stream_filter.get(),
                                      filters_.device.get(), filters_.tuner.get()})
            if (f) RemoveDownstream(f);
    }
    filters_ = BoardFilters{};
    graph_.reset();
    return S_OK;
}

// ---- encoding ----

HRESULT VREncModule::SetPictureValues() {
    const int32_t ids[4] = {media::VideoProcAmp_Brightness, media::VideoProcAmp_Contrast,
                            media::VideoProcAmp_Saturation, media::VideoProcAmp_Hue};
    const int32_t values[4] = {brightness_, contrast_, saturation_, hue_};
    // Picture steps are numbered 4 to 7 (hue, i = 3, gives 7) and traced under the caller's name.
    // The caller therefore returns the code as it is instead of tracing it a second time.
    for (int i = 0; i < 4; ++i)
        if (HRESULT hr = layer_.SetPicture(ids[i], values[i]); Failed(hr)) return Fail("InitializeEncoder", 4 + i, hr);
    return S_OK;
}

HRESULT VREncModule::InitializeEncoder() {
    static constexpr char kOp[] = "InitializeEncoder";
    trace_.Line("    ### InitializeEncoder() has called");
    // Repeating the call in the Initialised state is allowed and sends all settings again; while
    // encoding it is refused.
    if (state_ != BoardEncoderState::Loaded && state_ != BoardEncoderState::Initialised) return Fail(kOp, 1, E_FAIL);
    HRESULT hr = layer_.RouteSource(video_source_, RouteWhich::Both);
    if (Failed(hr)) return Fail(kOp, 2, hr);
    // The layer takes a cable flag, the opposite of the stored terrestrial_, hence the negation. A
    // channel is tuned only when the tuner is the source.
    if (Tuner() && Failed(hr = layer_.TuneChannel(channel_, !terrestrial_))) return Fail(kOp, 3, hr);
    if (Failed(hr = SetPictureValues())) return hr;
    if (Failed(hr = layer_.SetAudio(AudioLevel::Volume, volume_))) return Fail(kOp, 8, hr);
    struct EncoderStep {
        int step;
        EncoderValue what;
        uint32_t value;
    };
    // The order of the list is the order in which the board gets the values; the first failure
    // ends the set-up, and its step number names the value refused.
    for (const EncoderStep& s : {EncoderStep{9, EncoderValue::TvSystem, tv_system_},
                                 EncoderStep{10, EncoderValue::StreamType, kBoardStreamType},
                                 EncoderStep{11, EncoderValue::Gop, kBoardGop},
                                 EncoderStep{12, EncoderValue::Resolution, resolution_},
                                 EncoderStep{13, EncoderValue::BitRate, bit_rate_}})
        if (Failed(hr = layer_.SetEncoder(s.what, s.value))) return Fail(kOp, s.step, hr);
    if (Failed(hr = layer_.SetAudioCoding(AudioCoding::SampleRate, kBoardAudioRate))) return Fail(kOp, 14, hr);
    if (Failed(hr = layer_.SetAudioCoding(AudioCoding::BitRate, audio_kbps_))) return Fail(kOp, 15, hr);
    if (Failed(hr = layer_.SetAudioCoding(AudioCoding::Mode, kBoardAudioStereo))) return Fail(kOp, 16, hr);
    int32_t available = 0;
    // The options are extras: when the query fails or reports none, the set-up goes on without
    // them. Once they are reported as available, a refused value does fail the call.
    if (com::Succeeded(layer_.OptionsAvailable(&available)) && available) {
        trace_.Line("    ### InitializeEncoder() bOk3dycGr=%d", available);
        if (Tuner() && Failed(hr = layer_.SetVideoOption(kOptionGhostReducer, ghost_reducer_)))
            return Fail(kOp, 17, hr);
        // S-Video is left out because it carries brightness and colour on separate lines, so there
        // is nothing for a comb filter to part. Ghost reduction is set for the tuner alone, as
        // ghosts come with broadcast reception.
        if ((Tuner() || video_source_ == kBoardSourceComposite) &&
            Failed(hr = layer_.SetVideoOption(kOptionCombFilter, comb_filter_)))
            return Fail(kOp, 18, hr);
    }
    state_ = BoardEncoderState::Initialised;
    trace_.Line("    ### InitializeEncoder() exit hr=0x%x", static_cast<unsigned>(hr));
    return hr;
}

HRESULT VREncModule::TerminateEncoder() {
    trace_.Line("    ### TerminateEncoder() has called");
    // Only answers whether the encoder is initialised and not running; the state is left alone, so
    // StartEncoder may still follow. A running encoder must go through StopEncoder first.
    if (state_ == BoardEncoderState::Initialised) return S_OK;
    trace_.Line("ERROR ---> TerminateEncoder()");
    return E_FAIL;
}

HRESULT VREncModule::StartEncoder() {
    trace_.Line("    ### StartEncoder() has called");
    if (state_ != BoardEncoderState::Initialised) return Fail("StartEncoder", 1, E_FAIL);
    // Must be set before the sound mode is applied further down: SetAudioMode reaches the board
    // only in the Encoding state and otherwise just stores the mode.
    state_ = BoardEncoderState::Encoding;
    std::this_thread::sleep_for(start_settle_);
    if (HRESULT hr = layer_.RouteSource(video_source_, RouteWhich::Audio); Failed(hr))
        return Fail("StartEncoder", 2, hr);
    // A sound mode the board refuses leaves the encoder running.
    if (Tuner())
        if (HRESULT hr = SetAudioMode(audio_mode_); Failed(hr)) Fail("StartEncoder", 3, hr);
    return S_OK;
}

HRESULT VREncModule::StopEncoder() {
    trace_.Line("    ### StopEncoder() has called");
    if (state_ != BoardEncoderState::Encoding) {
        trace_.Line("ERROR ---> StopEncoder()");
        trace_.Line("      ---> but conitue");
    }
    state_ = BoardEncoderState::Initialised;
    return S_OK;
}

// ---- settings ----

HRESULT VREncModule::SetVideoSource(const uint32_t* source, uint32_t* current) {
    if (source) {
        // The source can't change while encoding. The choice is only stored here, and routed by
        // the next InitializeEncoder. The comparison relies on Encoding coming after Initialised
        // in the enum.
        if (state_ > BoardEncoderState::Initialised) return Fail("SetVideoSource", 1, E_FAIL);
        switch (*source) {
            case 0: video_source_ = kBoardSourceComposite; break;
            case 1: video_source_ = kBoardSourceSVideo; break;
            case 2: video_source_ = kBoardSourceTuner; break;
            default: return Fail("SetVideoSource", 2, E_FAIL);
        }
    }
    if (current) {
        *current = video_source_ == kBoardSourceTuner       ? 2
                   : video_source_ == kBoardSourceComposite ? 0
                                                            : 1;
    }
    return S_OK;
}

HRESULT VREncModule::SetVideoParam(const VREncVideoParam* param, VREncVideoParam* current) {
    static constexpr char kOp[] = "SetVideoParam";
    if (param) {
        // All fields are checked before anything is stored, so a refused request leaves the
        // previous system, rates and resolution in force.
        if (state_ > BoardEncoderState::Initialised) return Fail(kOp, 1, E_FAIL);
        if (param->fixed != 2) return Fail(kOp, 2, E_FAIL);
        if (param->reserved != 0) return Fail(kOp, 3, E_FAIL);
        if (param->optionFlag != 0) return Fail(kOp, 4, E_FAIL);
        const uint32_t system = param->tvSystem != 0 ? kPalCode : kNtscCode;
        const uint32_t lines = system == kPalCode ? kPalLines : kNtscLines;
        uint32_t width = 0, height = lines;
        switch (param->resolution) {
            case 0: width = 720; break;
            case 2: width = 352; break;
            // Half height follows the TV system: 480 lines give 352x240 and 576 lines give
            // 352x288.
            case 3: width = 352, height = lines / 2; break;
            case 5: width = 480; break;
            default: return Fail(kOp, 5, E_FAIL);
        }
        tv_system_ = system;
        // Kilobits per second, the peak in the high half and the average in the low half: 8000000
        // and 6000000 become 8000 << 16 | 6000. The division drops any remainder, so 8000500 is
        // read back as 8000000.
        bit_rate_ = (param->maxBitRate / 1000) << 16 | ((param->avgBitRate / 1000) & 0xFFFF);
        resolution_ = height << 16 | width;
    }
    if (current) {
        const uint32_t width = resolution_ & 0xFFFF, height = resolution_ >> 16;
        // Width 352 stands for two codes, and only the height parts them: 240 or 288 lines give
        // code 3, full height gives 2.
        const bool half = height == kNtscLines / 2 || height == kPalLines / 2;
        uint32_t code = 0;
        switch (width) {
            case 720: code = 0; break;
            case 704: code = 1; break;
            case 352: code = half ? 3 : 2; break;
            case 544: code = 4; break;
            case 480: code = 5; break;
            default: return Fail(kOp, 6, E_FAIL);
        }
        *current = VREncVideoParam{};
        current->tvSystem = tv_system_ != kNtscCode ? 1 : 0;
        current->fixed = 2;
        current->maxBitRate = (bit_rate_ >> 16) * 1000;
        current->avgBitRate = (bit_rate_ & 0xFFFF) * 1000;
        current->resolution = code;
    }
    return S_OK;
}

HRESULT VREncModule::SetAudioParam(const VREncAudioParam* param, VREncAudioParam* current) {
    static constexpr char kOp[] = "SetAudioParam";
    if (param) {
        // Refused while encoding. The checks accept one fixed combination of coding, fixed and
        // reserved values; the first mismatch ends the call with its own step number.
        if (state_ > BoardEncoderState::Initialised) return Fail(kOp, 1, E_FAIL);
        if (param->coding != 0) return Fail(kOp, 2, E_FAIL);
        if (param->fixed != 2) return Fail(kOp, 3, E_FAIL);
        if (param->reserved != 0) return Fail(kOp, 4, E_FAIL);
    }
    if (current) *current = VREncAudioParam{0, audio_kbps_ * 1000, 2, 0};
    return S_OK;
}

// ---- channels and sound ----

HRESULT VREncModule::SelChannel(uint32_t word, VREncChannelInfo* info) {
    static constexpr char kOp[] = "SelChannel";
    const uint32_t channel = word & 0xFFFF;
    const bool cable = (word & kEncChannelCable) != 0;
    // A channel outside its plan has no table entry: refused, nothing changes.
    uint32_t hz = 0;
    // Checked before the board is touched, so a bad number disturbs neither the tuner nor the
    // stored channel.
    if (!ReadChannelFrequency(cable, channel, &hz)) return Fail(kOp, 1, E_INVALIDARG);
    if (state_ > BoardEncoderState::Empty) {
        HRESULT hr = layer_.TuneChannel(channel, cable);
        if (Failed(hr)) return Fail(kOp, 1, hr);
        // Read once more after tuning, so the frequency reported is the table's value at that
        // point.
        if (!ReadChannelFrequency(cable, channel, &hz)) return Fail(kOp, 2, E_FAIL);
        // Gives the tuner time to settle on the new channel before the sound mode is set and the
        // received sound is asked for.
        std::this_thread::sleep_for(channel_settle_);
        if (Failed(hr = SetAudioMode(audio_mode_))) return Fail(kOp, 3, hr);
        uint32_t sound = 0;
        if (Failed(hr = GetAudioMode(nullptr, &sound))) return Fail(kOp, 4, hr);
        if (info) *info = VREncChannelInfo{channel, sound | (cable ? kCableFlag : 0u), hz};
    } else if (info) {
        info->channel = channel;
        if (cable) info->flags |= kCableFlag;
    }
    // Stored only when every step before has succeeded; InitializeEncoder tunes to these values
    // later. Without loaded filters this is all that selecting a channel does, apart from filling
    // the answer.
    channel_ = channel;
    terrestrial_ = !cable;
    return S_OK;
}

HRESULT VREncModule::SetBoardParameter(const VREncChannelInfo* info) {
    if (!info) return E_POINTER;
    // Only the low four bits choose the cable table. Sound flags start at 256, so a flags word
    // from GetBoardParameter can be passed back: 257 & 0xF = 1 is cable, 256 & 0xF = 0 is not.
    const bool cable = (info->flags & 0xF) != 0;
    return WriteChannelFrequency(cable, info->channel, info->frequency) ? S_OK : E_INVALIDARG;
}

HRESULT VREncModule::GetBoardParameter(VREncChannelInfo* info) {
    if (!info) return E_POINTER;
    // A channel number asks for that entry of the table; 0 asks for the channel now selected, with
    // its plan and, once the filters are loaded, the received sound.
    if (info->channel != 0) {
        const bool cable = (info->flags & 0xF) != 0;
        return ReadChannelFrequency(cable, info->channel, &info->frequency) ? S_OK : E_INVALIDARG;
    }
    info->channel = channel_;
    info->flags = terrestrial_ ? 0 : kCableFlag;
    ReadChannelFrequency(!terrestrial_, channel_, &info->frequency);
    if (state_ > BoardEncoderState::Empty) {
        uint32_t sound = 0;
        if (HRESULT hr = GetAudioMode(nullptr, &sound); Failed(hr)) return hr;
        info->flags |= sound;
    }
    return S_OK;
}

HRESULT VREncModule::SetAudioMode(uint32_t mode) {
    static constexpr char kOp[] = "SetAudioMode";
    // Kept in every state, so a mode chosen before encoding is applied when StartEncoder calls
    // this method again with it.
    audio_mode_ = mode;
    if (state_ != BoardEncoderState::Encoding) return S_OK;
    int32_t value = 0;
    switch (mode) {
        case 1: value = media::AMTVAUDIO_MODE_STEREO; break;
        case 2: value = media::AMTVAUDIO_MODE_LANG_B; break;
        case 3: value = media::AMTVAUDIO_MODE_LANG_C; break;
        case 4: value = media::AMTVAUDIO_MODE_MONO; break;
        default: return Fail(kOp, 2, E_FAIL);
    }
    if (HRESULT hr = layer_.SetTvSound(value); Failed(hr)) return Fail(kOp, 3, hr);
    // Stereo takes two calls, the second choosing language A; the other modes need just the one.
    if (mode == 1)
        if (HRESULT hr = layer_.SetTvSound(media::AMTVAUDIO_MODE_LANG_A); Failed(hr)) return Fail(kOp, 4, hr);
    return S_OK;
}

HRESULT VREncModule::GetAudioMode(uint32_t* mode, uint32_t* received) {
    if (mode) *mode = audio_mode_;
    if (!received) return S_OK;
    // The board is asked only while encoding; in the other states the answer is mono, without an
    // error.
    if (state_ != BoardEncoderState::Encoding) {
        *received = kSoundMonoFlag;
        return S_OK;
    }
    int32_t modes = 0;
    // The board may report several modes at once, so the order of the tests decides: stereo wins
    // over language B, and mono is what remains when neither bit is set.
    if (HRESULT hr = layer_.AvailableTvSound(&modes); Failed(hr)) return Fail("GetAudioMode", 1, hr);
    *received = (modes & media::AMTVAUDIO_MODE_STEREO)   ? kSoundStereoFlag
                : (modes & media::AMTVAUDIO_MODE_LANG_B) ? kSoundBilingualFlag
                                                          : kSoundMonoFlag;
    return S_OK;
}

// ---- picture and levels ----

HRESULT VREncModule::SetAudioVolume(const int32_t* volume, int32_t* current) {
    if (volume) {
        if (state_ > BoardEncoderState::Empty) {
            if (HRESULT hr = layer_.SetAudio(AudioLevel::Volume, *volume); Failed(hr))
                return Fail("SetAudioVolume", 1, hr);
            // Read back so that volume_ holds what the board reports and not what was asked for.
            // Before the filters are loaded the value is stored as given, and InitializeEncoder
            // sends it.
            if (HRESULT hr = layer_.ReadAudio(AudioLevel::Volume, &volume_); Failed(hr))
                return Fail("SetAudioVolume", 2, hr);
        } else {
            volume_ = *volume;
        }
    }
    if (current) *current = volume_;
    return S_OK;
}

HRESULT VREncModule::SetColorParam(const VREncColorParam* param, VREncColorParam* current) {
    if (param) {
        if (state_ > BoardEncoderState::Empty) {
            const int32_t ids[4] = {media::VideoProcAmp_Brightness, media::VideoProcAmp_Contrast,
                                    media::VideoProcAmp_Saturation, media::VideoProcAmp_Hue};
            const int32_t values[4] = {param->brightness, param->contrast, param->saturation, param->hue};
            int32_t* stored[4] = {&brightness_, &contrast_, &saturation_, &hue_};
            // All four values are written before the first is read back. A write that fails leaves
            // the stored values untouched, though the ones before it have already gone to the
            // board.
            for (int i = 0; i < 4; ++i)
                if (HRESULT hr = layer_.SetPicture(ids[i], values[i]); Failed(hr))
                    return Fail("SetColorParam", 1 + i, hr);
            for (int i = 0; i < 4; ++i)
                if (HRESULT hr = layer_.ReadPicture(ids[i], stored[i]); Failed(hr))
                    return Fail("SetColorParam", 5 + i, hr);
        } else {
            brightness_ = param->brightness;
            contrast_ = param->contrast;
            saturation_ = param->saturation;
            hue_ = param->hue;
        }
    }
    if (current) {
        current->brightness = brightness_;
        current->contrast = contrast_;
        current->saturation = saturation_;
        current->hue = hue_;
    }
    return S_OK;
}

HRESULT VREncModule::SetVideoOption(const uint32_t* options, VREncVideoOptions* current) {
    static constexpr char kOp[] = "SetVideoOption";
    int32_t available = 0;
    // When the board offers no options, the request is passed over without an error, and the
    // answer shows the stored settings.
    if (options && com::Succeeded(layer_.OptionsAvailable(&available)) && available) {
        // Bit 0 is the comb filter and bit 1 the ghost reducer, here and in the answer: 3 switches
        // both on, 2 the ghost reducer alone.
        const int32_t comb = (*options & 1u) ? 1 : 0, ghost = (*options & 2u) ? 1 : 0;
        if (state_ > BoardEncoderState::Empty) {
            if (HRESULT hr = layer_.SetVideoOption(kOptionCombFilter, comb); Failed(hr)) return Fail(kOp, 1, hr);
            if (HRESULT hr = layer_.SetVideoOption(kOptionGhostReducer, ghost); Failed(hr)) return Fail(kOp, 2, hr);
            if (HRESULT hr = layer_.ReadVideoOption(kOptionCombFilter, &comb_filter_); Failed(hr))
                return Fail(kOp, 3, hr);
            if (HRESULT hr = layer_.ReadVideoOption(kOptionGhostReducer, &ghost_reducer_); Failed(hr))
                return Fail(kOp, 4, hr);
        } else {
            comb_filter_ = comb;
            ghost_reducer_ = ghost;
        }
    }
    if (current) *current = VREncVideoOptions{(comb_filter_ ? 1u : 0u) | (ghost_reducer_ ? 2u : 0u), 0, 0};
    return S_OK;
}

HRESULT VREncModule::GetEncStatus(VREncStatus* status) {
    if (!status) return E_POINTER;
    const uint32_t state = StateValue(state_);
    *status = VREncStatus{state <= kEncStateNotInitialised ? kEncStateNotInitialised : state, 0, 0};
    int32_t locked = 0;
    if (HRESULT hr = layer_.ReadPicture(kPictureHorizontalLock, &locked); Failed(hr)) {
        status->error = kEncStatusQueryFailed;
        return Fail("GetEncStatus", 1, hr);
    }
    // The lock is read as if it were a picture value; 0 means the board has no horizontal sync to
    // follow, and the flag reports no signal.
    if (!locked) status->flags |= kEncStatusNoSignal;
    return S_OK;
}

// ---- creation ----

IVREncoder* CreateBoardEncoder() { return com::MakeObject<VREncModule>().detach(); }

int32_t CreateBoardEncoderObject(const Guid* iid, void** out) { return com::CreateOf<VREncModule>(iid, out); }

}  // namespace kiso::vr
