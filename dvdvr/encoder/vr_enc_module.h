// VREncModule: the hardware encoder interface over the tuner board. It puts
// the board's filters (capture device with its crossbar, TV sound decoder
// and tuner, the stream filter behind the encoder and the VBI decoder) into
// the caller's graph, and drives the board through its control library,
// loaded from this module's own folder. Every setting is kept in the object
// and handed to the board by InitializeEncoder; later changes reach the
// board at once where it allows.
//
// The object has no lock: its callers reach it through the serialising
// proxy (E3Gate). Objects of the module are counted for the server's
// "can unload now".
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "dvdvr/encoder/aver_binding.h"
#include "dvdvr/encoder/board_parameter_layer.h"
#include "dvdvr/encoder/encoder_trace.h"
#include "dvdvr/plugcommon/filter_graph_helper.h"
#include "platform/com/class_factory.h"
#include "vr/vr_encoder.h"

namespace kiso::vr {

// The module's class "DUZevudadEda177".
inline constexpr char kBoardCaptureClassName[] = "DUZevudadEda177";
inline constexpr Guid CLSID_BoardCaptureEncoder = MakeGuid("7F199401-A86D-49B0-ADAE-61A6254E8033");

// The module's live objects and server locks.
com::ServerCounts& BoardCaptureCounts();

// Encoder states.
enum class BoardEncoderState : uint32_t { Empty = 0, Loaded = 1, Initialised = 2, Encoding = 3 };

class VREncModule final : public FilterGraphHelper, public IVREncoder {
public:
    // The waits of the board: before the sound follows a start, and before
    // the sound of a new channel is read.
    static constexpr std::chrono::milliseconds kStartSettle{1000};
    static constexpr std::chrono::milliseconds kChannelSettle{500};
    // The output type of the module: a finished program stream that the
    // graph splits.
    static constexpr uint32_t kOutputType = 8;

    VREncModule();
    VREncModule(const VREncModule&) = delete;
    VREncModule& operator=(const VREncModule&) = delete;

    // IUnknown (IVREncoder as well; no outer object).
    HRESULT QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override { return refs_.Add(); }
    uint32_t Release() override;

    // The graph helper's own graph is not used by this module.
    HRESULT BuildGraph() override { return com::E_NOTIMPL; }
    HRESULT DestroyGraph() override { return com::E_NOTIMPL; }

    HRESULT Initialize(uint32_t rootKey, const char* keyPath, IEncoderEventSink* sink) override;
    HRESULT LoadEncoder(media::IGraphBuilder* graph, media::IPin** first, media::IPin** second,
                        uint32_t* outputType) override;
    HRESULT GraphConnected(media::IGraphBuilder* graph) override;
    HRESULT ReleaseGraph(media::IGraphBuilder* graph) override;
    HRESULT InitializeEncoder() override;
    HRESULT TerminateEncoder() override;
    HRESULT StartEncoder() override;
    HRESULT StopEncoder() override;
    HRESULT SetVideoSource(const uint32_t* source, uint32_t* current) override;
    HRESULT SetVideoParam(const VREncVideoParam* param, VREncVideoParam* current) override;
    HRESULT SetAudioParam(const VREncAudioParam* param, VREncAudioParam* current) override;
    HRESULT SelChannel(uint32_t channel, VREncChannelInfo* info) override;
    HRESULT SetBoardParameter(const VREncChannelInfo* info) override;
    HRESULT GetBoardParameter(VREncChannelInfo* info) override;
    HRESULT SetAudioMode(uint32_t mode) override;
    HRESULT GetAudioMode(uint32_t* mode, uint32_t* received) override;
    HRESULT SetAudioVolume(const int32_t* volume, int32_t* current) override;
    HRESULT SetColorParam(const VREncColorParam* param, VREncColorParam* current) override;
    HRESULT SetVideoOption(const uint32_t* options, VREncVideoOptions* current) override;
    HRESULT GetEncStatus(VREncStatus* status) override;

    // Test support: the trace lines, and shorter waits of the board.
    void SetTraceReader(EncoderTrace::Reader reader) { trace_.SetReader(std::move(reader)); }
    void SetSettleTimes(std::chrono::milliseconds start, std::chrono::milliseconds channel) {
        start_settle_ = start;
        channel_settle_ = channel;
    }
    // The folder the board library is loaded from (default: this module's).
    void SetBoardLibraryFolder(std::string folder) { library_folder_ = std::move(folder); }

private:
    ~VREncModule() override;

    HRESULT Fail(const char* op, int step, HRESULT hr) const;
    bool Tuner() const { return video_source_ == kBoardSourceTuner; }
    HRESULT SetPictureValues();

    com::RefCount refs_;
    BoardParameterLayer layer_{filters_, aver_};
    BoardEncoderState state_ = BoardEncoderState::Empty;
    uint32_t video_source_ = kBoardSourceTuner;
    bool terrestrial_ = true;
    uint32_t channel_ = 2;
    int32_t brightness_ = 128, contrast_ = 68, saturation_ = 64, hue_ = 0;
    int32_t volume_ = -2000;
    uint32_t tv_system_ = 2;
    uint32_t resolution_ = 480u << 16 | 720u;
    uint32_t bit_rate_ = 8000u << 16 | 8000u;
    uint32_t audio_kbps_ = 224;
    int32_t comb_filter_ = 0, ghost_reducer_ = 0;
    uint32_t audio_mode_ = 1;
    BoardFilters filters_;
    com::ComPtr<IEncoderEventSink> sink_;
    std::unique_ptr<AverBinding> aver_;

    EncoderTrace trace_;
    std::chrono::milliseconds start_settle_ = kStartSettle;
    std::chrono::milliseconds channel_settle_ = kChannelSettle;
    std::string library_folder_;
};

// A new module with one reference, as its encoder interface.
IVREncoder* CreateBoardEncoder();
// The class's creator for the class table.
int32_t CreateBoardEncoderObject(const Guid* iid, void** out);

}  // namespace kiso::vr
