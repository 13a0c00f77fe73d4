// The filters the encoder graph adds after the encoder module's own, by the
// module's output type, how it connects them, and the exchange of the audio
// encoder when the audio coding changes.
#include <array>
#include <cstring>

#include "dvdvr/encoder/generic_encoder_graph.h"
#include "kiso/byte_order.h"
#include "platform/com/factory.h"
#include "platform/media/guids.h"

namespace kiso::vr {

using com::E_FAIL;
using com::S_FALSE;
using com::S_OK;
using media::IBaseFilter;
using media::IPin;
using media::PinDirection;

namespace {

constexpr uint32_t kTopologyMachineRoot = 0x80000002u;

struct AudioRateCode {
    uint32_t rate;
    uint32_t code;
};
// Rates in bits per second with the code the encoder's settings record takes. A rate found in both
// tables has the same code, such as 192000 with 10, but 32000 to 56000 exist only here and 448000
// only for AC-3.
constexpr std::array<AudioRateCode, 14> kMpeg1AudioRates{{{32000, 1}, {48000, 2}, {56000, 3}, {64000, 4},
                                                          {80000, 5}, {96000, 6}, {112000, 7}, {128000, 8},
                                                          {160000, 9}, {192000, 10}, {224000, 11}, {256000, 12},
                                                          {320000, 13}, {384000, 14}}};
constexpr std::array<AudioRateCode, 12> kAc3AudioRates{{{64000, 4}, {80000, 5}, {96000, 6}, {112000, 7},
                                                        {128000, 8}, {160000, 9}, {192000, 10}, {224000, 11},
                                                        {256000, 12}, {320000, 13}, {384000, 14}, {448000, 15}}};

// Takes exact matches only, with no rounding to a near rate; without a match *code keeps its old
// value.
template <size_t N>
bool FindAudioRateCode(const std::array<AudioRateCode, N>& table, uint32_t rate, uint32_t* code) {
    for (const AudioRateCode& e : table) {
        if (e.rate == rate) {
            *code = e.code;
            return true;
        }
    }
    return false;
}


}  // namespace

// ---- creating the encoder and the filters ----

HRESULT GenericEncoderGraph::CreateEncoderObject(com::ComPtr<com::IUnknown>* object) {
    // A module path selects the library's own CreateEncoder function, an empty one the registered
    // class. The library is a member, so its code stays loaded after this call returns.
    if (!module_path_.empty()) {
        if (encoder_library_.Open(module_path_) != dynlib::Result::Ok) return E_FAIL;
        using CreateEncoderFn = IVREncoder* (*)(int32_t*);
        CreateEncoderFn create = nullptr;
        if (encoder_library_.Function("CreateEncoder", create) != dynlib::Result::Ok) return E_FAIL;
        int32_t result = 0;
        IVREncoder* made = create(&result);
        if (result != 0) {
            // An object handed out together with an error still carries a reference, which is
            // given back here.
            if (made) made->Release();
            return result;
        }
        *object = com::ComPtr<com::IUnknown>::Adopt(made);
    } else {
        HRESULT hr = S_OK;
        *object = com::CreateInstance<com::IUnknown>(encoder_class_, &hr);
        if (hr < 0) return hr;
    }
    return *object ? S_OK : E_FAIL;
}

// Builds everything up to, but not including, the connections. The order matters: the gate needs
// its target before it can load the encoder, and loading sets output_type_, which AddFiltersOfType
// switches on. After an error the partly built graph stays until the next call destroys it.
HRESULT GenericEncoderGraph::CreateEncoderAndFilters() {
    DestroyGraph();
    HRESULT hr = CreateGraph();
    // A positive code other than S_OK would pass for success with the caller, so it becomes
    // E_FAIL.
    if (hr != S_OK) return hr < 0 ? hr : E_FAIL;
    hr = CreateEncoderObject(&encoder_);
    if (hr != S_OK) return hr;
    com::ComPtr<IVREncoder> encoder = encoder_.As<IVREncoder>();
    if (!encoder) return E_FAIL;
    gate_->SetTarget(encoder.get());
    gate_->Initialize(kTopologyMachineRoot, key_path_.c_str(), this);
    hr = gate_->LoadEncoder(graph_.get(), first_pin_.put(), second_pin_.put(), &output_type_);
    if (hr != S_OK) return hr;
    return AddFiltersOfType();
}

// Loading a host library registers its filter's class; one that is missing
// leaves the class to whoever else registered it.
void GenericEncoderGraph::LoadHostFilters() {
    static constexpr const char* kHostFiles[2] = {"SoundHostA.so", "SoundHostB.so"};
    for (size_t i = 0; i < 2; ++i)
        if (!host_libraries_[i].loaded()) host_libraries_[i].OpenIn(host_folder_, kHostFiles[i]);
}

// The helpers share hr: after the first error the remaining adds do nothing and that error is
// returned. Type 4 needs only EncDump, which every type gets. An unknown type also passes here and
// is refused later by ConnectGraphFilters.
HRESULT GenericEncoderGraph::AddFiltersOfType() {
    LoadHostFilters();
    HRESULT hr = S_OK;
    auto add = [&](const Guid& clsid, const char* name, com::ComPtr<IBaseFilter>* slot) {
        if (hr >= 0) hr = AddFilterByClass(clsid, name, slot);
    };
    auto add_multiplexer = [&] {
        if (multiplexer_) return;
        add(CLSID_SystemMultiplexerHost, "MPEG2 System Multiplexer", &multiplexer_);
        // A multiplexer without the settings set is left as it is.
        if (hr >= 0) EnableDvdMultiplexing();
    };
    auto add_audio_chain = [&] {
        add(CLSID_OutsideAudioDecoder, "AudioDecoder", &audio_decoder_);
        add(CLSID_AVSynchronizer, "AVSynchronizer", &synchronizer_);
        add_multiplexer();
        if (hr >= 0) hr = AddAudioEncoders();
    };
    switch (output_type_) {
        case 0: add_multiplexer(); break;
        case 1: case 7: add_audio_chain(); break;
        case 2:
            add(CLSID_VRSplitter, "VrSplitter", &splitter_);
            add_multiplexer();
            break;
        case 3: case 8:
            add(CLSID_VRSplitter, "VrSplitter", &splitter_);
            add_audio_chain();
            break;
        default: break;
    }
    add(CLSID_EncDump, "EncDump", &sink_);
    return hr < 0 ? hr : S_OK;
}

// Keeps all three encoders ready but puts only the MPEG-1 one into the graph; SwitchAudioEncoder
// exchanges it later. MPEG-1 and LPCM are required. AC-3 may be missing, and then only a switch to
// coding 1 fails.
HRESULT GenericEncoderGraph::AddAudioEncoders() {
    HRESULT hr = S_OK;
    if (!mpeg1_encoder_) {
        mpeg1_encoder_ = com::CreateInstance<IBaseFilter>(CLSID_Mpeg1AudioEncoderHost, &hr);
        if (!mpeg1_encoder_) return hr < 0 ? hr : E_FAIL;
    }
    // The result is not needed: a rate without an MPEG-1 code, such as 448000, leaves the
    // encoder's setting as it is.
    SetMpeg1BitRate(audio_.bitRate);
    if (!ac3_encoder_) ac3_encoder_ = com::CreateInstance<IBaseFilter>(CLSID_OutsideAc3Encoder, &hr);
    if (ac3_encoder_) SetAc3BitRate(audio_.bitRate);
    lpcm_encoder_.reset();
    lpcm_encoder_ = com::CreateInstance<IBaseFilter>(CLSID_LPCMFilter, &hr);
    if (!lpcm_encoder_) return hr < 0 ? hr : E_FAIL;
    audio_encoder_ = mpeg1_encoder_;
    hr = graph_->AddFilter(audio_encoder_.get(), "AudioEncoder");
    return hr < 0 ? hr : S_OK;
}

// ---- connecting ----

HRESULT GenericEncoderGraph::ConnectGraphFilters() {
    VREncAudioParam reported{};
    // With no input record the call only reads the present audio parameters.
    gate_->SetAudioParam(nullptr, &reported);
    if (splitter_) {
        com::ComPtr<IVRSplitterControl> control = splitter_.As<IVRSplitterControl>();
        if (!control) return E_FAIL;
        // The splitter is given codings 0 to 2; a higher one is passed as 0.
        control->SetAudioType(reported.coding <= 2 ? reported.coding : 0);
    }
    const Guid any{};
    HRESULT hr = S_OK;
    // Runs a connection only while all before it returned S_OK, so the first failure is the one
    // returned. S_FALSE becomes E_FAIL; another positive code is kept, but it too stops the
    // remaining steps.
    auto step = [&](auto&& connect) {
        if (hr == S_OK) {
            hr = connect();
            if (hr > 0) hr = hr == S_FALSE ? E_FAIL : hr;
        }
    };
    switch (output_type_) {
        // The encoder's single stream goes straight to EncDump. There is no multiplexer, so this
        // returns before the common last step.
        case 4:
            return ConnectPinToFilter(first_pin_.get(), sink_.get(), any, any);
        case 0:
            step([&] { return ConnectPinToFilter(first_pin_.get(), multiplexer_.get(), any, any); });
            step([&] { return ConnectPinToFilter(second_pin_.get(), multiplexer_.get(), any, any); });
            break;
        // The encoder delivers one combined stream. The splitter's outputs are joined by pin name,
        // so audio and video cannot be swapped.
        case 2:
            step([&] { return ConnectPinToFilter(first_pin_.get(), splitter_.get(), any, any); });
            step([&] { return ConnectByPinNames(splitter_.get(), "Audio", multiplexer_.get(), "Audio In", any, any); });
            step([&] { return ConnectByPinNames(splitter_.get(), "Video", multiplexer_.get(), "Video In", any, any); });
            break;
        // Video runs from the splitter through the synchronizer to the multiplexer. Audio is
        // decoded to PCM, passes the synchronizer beside the video, and is encoded again before
        // multiplexing.
        case 3: case 8:
            step([&] { return ConnectPinToFilter(first_pin_.get(), splitter_.get(), any, any); });
            step([&] { return ConnectByPinNames(splitter_.get(), "Video", synchronizer_.get(), "VInput", any, any); });
            step([&] {
                return ConnectByPinNames(synchronizer_.get(), "VOutput", multiplexer_.get(), "Video In", any, any);
            });
            step([&] { return ConnectFilters(splitter_.get(), audio_decoder_.get(), media::MEDIATYPE_Audio, any); });
            step([&] {
                return ConnectFilters(audio_decoder_.get(), synchronizer_.get(), media::MEDIATYPE_Audio,
                                      media::MEDIASUBTYPE_PCM);
            });
            // VOutput is already connected by now, so this step can leave the type open.
            step([&] { return ConnectFilters(synchronizer_.get(), audio_encoder_.get(), any, any); });
            step([&] { return ConnectFilters(audio_encoder_.get(), multiplexer_.get(), any, any); });
            break;
        // The encoder has separate outputs here: the first pin feeds the synchronizer directly,
        // the second goes through the audio decoder. From there on the path is that of types 3 and
        // 8.
        case 1: case 7:
            step([&] { return ConnectPinToFilter(first_pin_.get(), synchronizer_.get(), any, any); });
            step([&] { return ConnectPinToFilter(second_pin_.get(), audio_decoder_.get(), any, any); });
            step([&] { return ConnectFilters(audio_decoder_.get(), synchronizer_.get(), any, any); });
            // Asks for audio by type, because the synchronizer's VOutput is still unconnected at
            // this step.
            step([&] { return ConnectFilters(synchronizer_.get(), audio_encoder_.get(), media::MEDIATYPE_Audio, any); });
            step([&] {
                return ConnectByPinNames(synchronizer_.get(), "VOutput", multiplexer_.get(), "Video In", any, any);
            });
            step([&] { return ConnectFilters(audio_encoder_.get(), multiplexer_.get(), any, any); });
            break;
        default:
            return E_FAIL;
    }
    // Joined last, once the multiplexer's inputs are connected.
    step([&] { return ConnectFilters(multiplexer_.get(), sink_.get(), any, any); });
    return hr;
}

// The encoder's new pins after a reload, joined where the old ones were.
HRESULT GenericEncoderGraph::ConnectEncoderPins() {
    // RebuildEncoderFilters cuts only the encoder's own pins, so only their connections are made
    // again. Each case must name the same filters as the steps using first_pin_ and second_pin_ in
    // ConnectGraphFilters; a new output type has to be added in both.
    const Guid any{};
    HRESULT hr;
    switch (output_type_) {
        case 0:
            hr = ConnectPinToFilter(first_pin_.get(), multiplexer_.get(), any, any);
            return hr < 0 ? hr : ConnectPinToFilter(second_pin_.get(), multiplexer_.get(), any, any);
        case 1: case 7:
            hr = ConnectPinToFilter(first_pin_.get(), synchronizer_.get(), any, any);
            return hr < 0 ? hr : ConnectPinToFilter(second_pin_.get(), audio_decoder_.get(), any, any);
        case 2: case 3: case 8: return ConnectPinToFilter(first_pin_.get(), splitter_.get(), any, any);
        case 4: return ConnectPinToFilter(first_pin_.get(), sink_.get(), any, any);
        default: return E_FAIL;
    }
}

// Hands the allocator and the output to EncDump before the gate is told that the graph is
// connected. The control pointer is published under marker_mu_, as MonitorRound reads it from
// another thread, but Attach is called outside the mutex. Without a control the pointer is null,
// and the monitor then counts each round as one without packs.
HRESULT GenericEncoderGraph::AttachOutput() {
    com::ComPtr<IEncDumpControl> control = sink_ ? sink_.As<IEncDumpControl>() : nullptr;
    {
        std::lock_guard lk(marker_mu_);
        sink_control_ = control;
    }
    if (control) control->Attach(allocator_.get(), output_);
    return gate_->GraphConnected(graph_.get());
}

// ---- the audio encoder switch ----

HRESULT GenericEncoderGraph::SwitchAudioEncoder(uint32_t coding) {
    // The new encoder is looked for first, so that a missing one leaves the
    // graph as it was.
    com::ComPtr<IBaseFilter> next;
    // Coding 0 is MPEG-1, 1 AC-3 and 2 LPCM. Another value, or an encoder that was never created,
    // leaves next empty.
    switch (coding) {
        case 0: next = mpeg1_encoder_; break;
        case 1: next = ac3_encoder_; break;
        case 2: next = lpcm_encoder_; break;
        default: break;
    }
    if (!next) return E_FAIL;
    // The wanted encoder is already in place, so its connections are not disturbed.
    if (next == audio_encoder_) return S_OK;
    const Guid any{};
    com::ComPtr<IPin> downstream, upstream;
    // The neighbours are noted before disconnecting, since a disconnected pin can no longer name
    // its peer. Both ends of each connection are released.
    if (com::ComPtr<IPin> out = FindPin(audio_encoder_.get(), PinDirection::Output, any, any)) {
        out->ConnectedTo(downstream.put());
        if (downstream) downstream->Disconnect();
        out->Disconnect();
    }
    if (com::ComPtr<IPin> in = FindPin(audio_encoder_.get(), PinDirection::Input, any, any)) {
        in->ConnectedTo(upstream.put());
        if (upstream) upstream->Disconnect();
        in->Disconnect();
    }
    graph_->RemoveFilter(audio_encoder_.get());
    audio_encoder_ = next;
    HRESULT hr = graph_->AddFilter(audio_encoder_.get(), "AudioEncoder");
    if (hr < 0) return hr;
    // A neighbour is joined again only if there was one, so the switch also works before the graph
    // is connected. The input comes first, then a free output pin.
    if (upstream) {
        hr = ConnectPinToFilter(upstream.get(), audio_encoder_.get(), any, any);
        if (hr < 0) return hr;
    }
    if (downstream) {
        com::ComPtr<IPin> out = FindUnconnectedPin(audio_encoder_.get(), PinDirection::Output, any, any);
        hr = ConnectPins(out.get(), downstream.get(), nullptr);
        if (hr < 0) return hr;
    }
    return S_OK;
}

// A null pointer leaves that half unchanged. Under the graph lock, video goes to the gate first,
// and an error there returns before the audio is touched.
HRESULT GenericEncoderGraph::SetEncodeParameters(const VREncVideoParam* video, const VREncAudioParam* audio) {
    GraphLock lk(*this);
    if (!gate_->HasTarget()) return E_FAIL;
    if (video) {
        video_ = *video;
        const HRESULT hr = gate_->SetVideoParam(&video_, nullptr);
        if (hr != S_OK) return hr;
    }
    if (!audio) return S_OK;
    // Compared with the old audio_, so the switch has to come before the new values are stored. If
    // it fails, audio_ keeps the old coding and a repeated call tries again. Types without an
    // audio encoder skip the switch and only pass the values on.
    if (audio->coding != audio_.coding && audio_encoder_) {
        const HRESULT hr = SwitchAudioEncoder(audio->coding);
        if (hr != S_OK) return hr;
    }
    audio_ = *audio;
    // Must follow the assignment above, because SetAudioBitRate picks the encoder by
    // audio_.coding.
    SetAudioBitRate(audio_.bitRate);
    return gate_->SetAudioParam(&audio_, nullptr);
}

// The multiplexer writes DVD packs (the DVD pack rate, a system header in
// every VOBU's first pack) only with its DVD switch on, which is off by
// default; the stream output takes nothing else.
HRESULT GenericEncoderGraph::EnableDvdMultiplexing() {
    const Guid any{};
    com::ComPtr<IPin> out = FindPin(multiplexer_.get(), PinDirection::Output, any, any);
    if (!out) return E_FAIL;
    // The settings belong to the output pin, not to the filter, hence the pin search.
    com::ComPtr<media::IKsPropertySet> props = out.As<media::IKsPropertySet>();
    if (!props) return com::E_NOINTERFACE;
    uint8_t record[kMultiplexerSettingsSize] = {};
    uint32_t returned = 0;
    // The whole record is read, one field changed and the record written back, so the
    // multiplexer's other settings survive.
    HRESULT hr = props->Get(kMultiplexerSettingsSet, kMultiplexerSettingsId, nullptr, 0, record, sizeof record,
                            &returned);
    if (hr < 0) return hr;
    bytes::StoreLE32(record + kMultiplexerDvdSwitch, 1);
    return props->Set(kMultiplexerSettingsSet, kMultiplexerSettingsId, nullptr, 0, record, sizeof record);
}

// ---- audio bit rates ----

HRESULT GenericEncoderGraph::SetAudioBitRate(uint32_t rate) {
    switch (audio_.coding) {
        case 0: return SetMpeg1BitRate(rate);
        case 1: return ac3_encoder_ ? SetAc3BitRate(rate) : E_FAIL;
        // Nothing is set for LPCM; the call only tells whether the rate is the one accepted.
        case 2: return rate == 192000 ? S_OK : S_FALSE;
        default: return E_FAIL;
    }
}

// S_FALSE means the rate has no code, and the encoder is then left untouched. For 192000 the index
// is 10, stored at byte 4 of the record read from the output pin; bytes outside the three stored
// fields go back as they came.
HRESULT GenericEncoderGraph::SetMpeg1BitRate(uint32_t rate) {
    uint32_t index = 0;
    if (!FindAudioRateCode(kMpeg1AudioRates, rate, &index)) return S_FALSE;
    GraphLock lk(*this);
    const Guid any{};
    com::ComPtr<IPin> out = FindPin(mpeg1_encoder_.get(), PinDirection::Output, any, any);
    if (!out) return E_FAIL;
    com::ComPtr<media::IKsPropertySet> props = out.As<media::IKsPropertySet>();
    if (!props) return com::E_NOINTERFACE;
    uint8_t record[kMpeg1AudioSettingsSize] = {};
    uint32_t returned = 0;
    HRESULT hr = props->Get(kMpeg1AudioSettingsSet, kMpeg1AudioSettingsId, nullptr, 0, record, sizeof record,
                            &returned);
    if (hr < 0) return hr;
    bytes::StoreLE32(record + 4, index);
    bytes::StoreLE32(record + 8, 0);
    bytes::StoreLE32(record + 12, 1);
    return props->Set(kMpeg1AudioSettingsSet, kMpeg1AudioSettingsId, nullptr, 0, record, sizeof record);
}

// Works like SetMpeg1BitRate, but the settings are asked from the filter itself and the codes come
// from the AC-3 table: 448000 gives 15, while 32000 gives S_FALSE.
HRESULT GenericEncoderGraph::SetAc3BitRate(uint32_t rate) {
    if (!ac3_encoder_) return E_FAIL;
    uint32_t code = 0;
    if (!FindAudioRateCode(kAc3AudioRates, rate, &code)) return S_FALSE;
    GraphLock lk(*this);
    com::ComPtr<media::IKsPropertySet> props = ac3_encoder_.As<media::IKsPropertySet>();
    if (!props) return com::E_NOINTERFACE;
    uint8_t record[kAc3AudioSettingsSize] = {};
    uint32_t returned = 0;
    HRESULT hr =
        props->Get(kAc3AudioSettingsSet, kAc3AudioSettingsId, nullptr, 0, record, sizeof record, &returned);
    if (hr < 0) return hr;
    bytes::StoreLE32(record + 0, 2);
    bytes::StoreLE32(record + 4, code);
    bytes::StoreLE32(record + 8, 0);
    bytes::StoreLE32(record + 12, 2);
    return props->Set(kAc3AudioSettingsSet, kAc3AudioSettingsId, nullptr, 0, record, sizeof record);
}

}  // namespace kiso::vr
